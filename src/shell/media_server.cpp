#include "shell/media_server.h"

#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/log_escape.h"
#include "shell/assets/byte_range.h"
#include "shell/assets/content_type.h"
#include "shell/assets/local_files.h"
#include "shell/log_targets.h"

namespace nolu::shell {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

Result<std::string> random_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err("no random bytes for the media server: " + std::string(std::strerror(errno)));
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares without stopping at the first difference, so timing tells nothing of the token.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// One answer being streamed: the checked file's descriptor and what is left to send.
struct BodyStream {
  UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
};

void append_next_chunk(SoupServerMessage* msg, BodyStream* stream) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (stream->remaining == 0) return soup_message_body_complete(body);
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, stream->remaining));
  auto* buffer = static_cast<char*>(g_malloc(wanted));
  ssize_t n;
  do {
    n = ::pread(stream->fd.get(), buffer, wanted, static_cast<off_t>(stream->offset));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {  // the file shrank or cannot be read: the answer ends short
    g_free(buffer);
    stream->remaining = 0;
    return soup_message_body_complete(body);
  }
  stream->offset += static_cast<std::uint64_t>(n);
  stream->remaining -= static_cast<std::uint64_t>(n);
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(buffer), static_cast<gsize>(n));
}

void set_plain_status(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
}

}  // namespace

struct RequestWatch;

struct MediaServer::Impl {
  std::shared_ptr<const WindowScopes> scopes;
  std::string token;
  std::uint16_t port = 0;
  std::string host;  // "127.0.0.1:PORT"
  MediaServerDeadlines deadlines;
  std::atomic<int> active{0};       // requests whose head was read and whose answer is not done
  std::set<RequestWatch*> streams;  // answers whose body is being sent; the server thread's

  GMainContext* context = nullptr;  // the server thread's
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;

  ~Impl() {
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }

  void handle(SoupServerMessage* msg);
  bool close_longest_stalled();
  void serve_file(SoupServerMessage* msg, assets::LocalFile file, const std::string& type, bool head);
};

namespace {

// The part of the request path after "/<token>/", or nothing when the token differs.
std::optional<std::string> after_token(const std::string& request_path, const std::string& token) {
  if (request_path.size() < token.size() + 2 || request_path[0] != '/') return std::nullopt;
  const std::string_view given = std::string_view(request_path).substr(1, token.size());
  if (!same_secret(given, token) || request_path[token.size() + 1] != '/') return std::nullopt;
  return request_path.substr(token.size() + 1);  // keeps its leading "/"
}

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  static_cast<MediaServer::Impl*>(data)->handle(msg);
}

constexpr const char* kWatchKey = "nolu-request-watch";

}  // namespace

// One request from the moment the server waits for its head until its message is freed,
// which happens on every way a connection ends (answered, aborted, closed before a single
// byte): the count taken for it is given back here, and so is its deadline.
struct RequestWatch {
  std::atomic<int>* active = nullptr;
  std::set<RequestWatch*>* streams = nullptr;
  GSocket* socket = nullptr;  // a reference, for the deadline to close
  GSource* deadline = nullptr;
  bool counted = false;
  // When the connection last accepted a chunk of the body (set while it is in `streams`).
  std::chrono::steady_clock::time_point last_progress{};

  ~RequestWatch() {
    if (streams) streams->erase(this);
    cancel_deadline();
    release();
    if (socket) g_object_unref(socket);
  }
  void count() {
    if (counted) return;
    counted = true;
    active->fetch_add(1);
  }
  void release() {
    if (!counted) return;
    counted = false;
    active->fetch_sub(1);
  }
  void cancel_deadline() {
    if (!deadline) return;
    g_source_destroy(deadline);
    g_source_unref(deadline);
    deadline = nullptr;
  }
};

namespace {

RequestWatch* watch_of(SoupServerMessage* msg) {
  return static_cast<RequestWatch*>(g_object_get_data(G_OBJECT(msg), kWatchKey));
}

// The head did not arrive in time: shutting the socket down makes the server drop the
// connection and free its message.
gboolean on_deadline(gpointer data) {
  auto* watch = static_cast<RequestWatch*>(data);
  g_socket_shutdown(watch->socket, TRUE, TRUE, nullptr);
  g_source_unref(watch->deadline);
  watch->deadline = nullptr;
  return G_SOURCE_REMOVE;
}

constexpr const char* kIdleKey = "nolu-idle-deadline";

GSource* attach_deadline(GMainContext* context, std::chrono::milliseconds wait, GSourceFunc fire, gpointer data) {
  GSource* source = g_timeout_source_new(static_cast<guint>(wait.count()));
  g_source_set_callback(source, fire, data, nullptr);
  g_source_attach(source, context);
  return source;
}

void drop_deadline(gpointer source) {
  g_source_destroy(static_cast<GSource*>(source));
  g_source_unref(static_cast<GSource*>(source));
}

// A kept-alive connection that asks nothing more is shut down. The source lives in the
// socket's data, so it goes with the socket.
gboolean on_idle_deadline(gpointer socket) {
  g_socket_shutdown(G_SOCKET(socket), TRUE, TRUE, nullptr);
  return G_SOURCE_REMOVE;
}

void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* impl = static_cast<MediaServer::Impl*>(data);
  auto* watch = new RequestWatch{&impl->active, &impl->streams};
  g_object_set_data_full(G_OBJECT(msg), kWatchKey, watch, [](gpointer w) { delete static_cast<RequestWatch*>(w); });
  GSocket* socket = soup_server_message_get_socket(msg);
  if (!socket) return;
  g_object_set_data(G_OBJECT(socket), kIdleKey, nullptr);  // a new request: no longer idle
  watch->socket = G_SOCKET(g_object_ref(socket));
  watch->deadline = attach_deadline(impl->context, impl->deadlines.header, on_deadline, watch);
}

void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* impl = static_cast<MediaServer::Impl*>(data);
  RequestWatch* watch = watch_of(msg);
  if (!watch) return;
  watch->release();
  if (!watch->socket || !g_socket_is_connected(watch->socket)) return;
  g_object_set_data_full(G_OBJECT(watch->socket), kIdleKey,
                         attach_deadline(impl->context, impl->deadlines.idle, on_idle_deadline, watch->socket),
                         drop_deadline);
}

}  // namespace

void MediaServer::Impl::handle(SoupServerMessage* msg) {
  if (RequestWatch* watch = watch_of(msg)) {
    watch->cancel_deadline();
    watch->count();
  }
  const std::string_view method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD") {
    set_plain_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
    return;
  }
  const char* given_host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
  // The path stays percent-encoded: only "/" separates the token from the file's path.
  const char* raw_path = g_uri_get_path(soup_server_message_get_uri(msg));
  auto rest = after_token(raw_path ? raw_path : "", token);
  if (!given_host || given_host != host || !rest) return set_plain_status(msg, SOUP_STATUS_FORBIDDEN);
  if (active.load() > kMaxActiveRequests && !close_longest_stalled())
    return set_plain_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE);
  auto local_path = assets::requested_local_path(*rest);
  if (!local_path.ok()) return set_plain_status(msg, SOUP_STATUS_BAD_REQUEST);
  auto file = assets::open_in_scope(*local_path, scopes->asset);
  if (!file.ok()) {
    if (file.error() == assets::LocalRefusal::kForbidden) {
      log::warn(kMediaServerLogTarget, "media request outside the asset scope: {}", log::escaped(*local_path));
      return set_plain_status(msg, SOUP_STATUS_FORBIDDEN);
    }
    return set_plain_status(msg, SOUP_STATUS_NOT_FOUND);
  }
  serve_file(msg, std::move(file).value(), assets::content_type_for(*local_path), method == "HEAD");
}

bool MediaServer::Impl::close_longest_stalled() {
  const auto now = std::chrono::steady_clock::now();
  RequestWatch* longest = nullptr;
  for (RequestWatch* watch : streams)
    if (!longest || watch->last_progress < longest->last_progress) longest = watch;
  if (!longest || now - longest->last_progress <= deadlines.stalled || !longest->socket) return false;
  log::info(kMediaServerLogTarget, "closing a media answer that accepted nothing for {} ms",
            std::chrono::duration_cast<std::chrono::milliseconds>(now - longest->last_progress).count());
  // Its slot is free at once; the server frees the message when it sees the socket shut.
  streams.erase(longest);
  longest->release();
  g_socket_shutdown(longest->socket, TRUE, TRUE, nullptr);
  return true;
}

void MediaServer::Impl::serve_file(SoupServerMessage* msg, assets::LocalFile file, const std::string& type, bool head) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  const char* range_header = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
  // Streamed, so an open range is answered to its end: a media element that gets less than it
  // asked for may take the short answer for the end of the file.
  auto range =
      assets::parse_byte_range(range_header ? range_header : "", file.size, std::numeric_limits<std::uint64_t>::max());
  if (range.kind == assets::ByteRange::Kind::Unsatisfiable) {
    soup_message_headers_replace(headers, "Content-Range", assets::content_range(range, file.size).c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
    return;
  }
  const bool partial = range.kind == assets::ByteRange::Kind::Partial;
  auto* stream = new BodyStream{std::move(file.fd), partial ? range.first : 0, partial ? range.length() : file.size};
  if (partial) soup_message_headers_replace(headers, "Content-Range", assets::content_range(range, file.size).c_str());
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
  soup_message_headers_set_content_length(headers, static_cast<goffset>(stream->remaining));
  soup_server_message_set_status(msg, partial ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK, nullptr);
  g_signal_connect_data(
      msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer) {}), stream,
      [](gpointer data, GClosure*) { delete static_cast<BodyStream*>(data); }, G_CONNECT_DEFAULT);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  if (head) {
    stream->remaining = 0;
    soup_message_body_complete(body);
    return;
  }
  if (RequestWatch* watch = watch_of(msg)) {
    watch->last_progress = std::chrono::steady_clock::now();
    streams.insert(watch);
  }
  // Each written chunk asks for the next one, so at most one chunk is held at a time.
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                     if (RequestWatch* watch = watch_of(m)) watch->last_progress = std::chrono::steady_clock::now();
                     append_next_chunk(m, static_cast<BodyStream*>(data));
                   }),
                   stream);
  append_next_chunk(msg, stream);
}

namespace {

// Like soup_server_listen_local, but with a deep accept queue: GLib's default of 10 would let
// a burst of connections (a port scan) make the page's own requests wait for SYN retries.
bool listen_on_loopback(SoupServer* server, GError** error) {
  g_autoptr(GSocket) socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error);
  if (!socket) return false;
  g_socket_set_listen_backlog(socket, 1024);
  g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  g_autoptr(GSocketAddress) address = g_inet_socket_address_new(loopback, 0);
  if (!g_socket_bind(socket, address, TRUE, error) || !g_socket_listen(socket, error)) return false;
  return soup_server_listen_socket(server, socket, static_cast<SoupServerListenOptions>(0), error);
}

}  // namespace

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<MediaServer>> MediaServer::start(std::shared_ptr<const WindowScopes> scopes,
                                                        MediaServerDeadlines deadlines) {
  auto impl = std::make_unique<Impl>();
  impl->scopes = std::move(scopes);
  impl->deadlines = deadlines;
  NOLU_ASSIGN_OR_RETURN(impl->token, random_token());
  // A failed <video> load reports its address from the page; the token must not reach the
  // log or an exported archive that way either.
  log::redact(impl->token);
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);

  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::string failure;
  Impl* self = impl.get();
  impl->thread = std::thread([self, &mutex, &ready, &done, &failure] {
    g_main_context_push_thread_default(self->context);
    self->server = soup_server_new("server-header", "", nullptr);
    soup_server_add_handler(self->server, nullptr, on_request, self, nullptr);
    g_signal_connect(self->server, "request-started", G_CALLBACK(on_request_started), self);
    g_signal_connect(self->server, "request-finished", G_CALLBACK(on_request_done), self);
    g_signal_connect(self->server, "request-aborted", G_CALLBACK(on_request_done), self);
    GError* error = nullptr;
    bool listening = listen_on_loopback(self->server, &error);
    if (listening) {
      GSList* uris = soup_server_get_uris(self->server);
      if (uris) self->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      self->host = "127.0.0.1:" + std::to_string(self->port);
    }
    {
      std::lock_guard lock(mutex);
      if (!listening) failure = error ? error->message : "cannot listen";
      done = true;
    }
    ready.notify_one();
    if (error) g_error_free(error);
    if (listening) g_main_loop_run(self->loop);
    soup_server_disconnect(self->server);
    g_object_unref(self->server);
    self->server = nullptr;
    g_main_context_pop_thread_default(self->context);
  });
  std::unique_lock lock(mutex);
  ready.wait(lock, [&] { return done; });
  if (!failure.empty()) {
    lock.unlock();
    impl->thread.join();
    return err("the media server cannot listen on 127.0.0.1: " + failure);
  }
  log::info(kMediaServerLogTarget, "media server listening on 127.0.0.1:{}", impl->port);
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

MediaServer::~MediaServer() {
  g_main_context_invoke(
      impl_->context,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t MediaServer::port() const { return impl_->port; }
std::string MediaServer::origin() const { return "http://" + impl_->host; }
std::string MediaServer::base_url() const { return origin() + "/" + impl_->token + "/"; }

}  // namespace nolu::shell
