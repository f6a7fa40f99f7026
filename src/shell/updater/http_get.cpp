#include "shell/updater/http_get.h"

#include <libsoup/soup.h>

#include "shell/origin.h"

namespace nolu::shell::updater {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

std::string error_text(const GError* error) { return error && error->message ? error->message : "unknown error"; }

// Makes `context` the calling thread's default for the life of the object, so the
// session's sources never land on another thread's loop.
class ThreadContext {
 public:
  ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ThreadContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

 private:
  GMainContext* context_;
};

Result<std::vector<std::uint8_t>> read_body(GInputStream* stream, const HttpGetOptions& options) {
  std::vector<std::uint8_t> body;
  std::vector<std::uint8_t> chunk(kChunkBytes);
  for (;;) {
    g_autoptr(GError) error = nullptr;
    gssize n = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, &error);
    if (n < 0) return err("the download broke off: " + error_text(error));
    if (n == 0) return body;
    if (body.size() + static_cast<std::size_t>(n) > options.max_bytes)
      return err("the answer is larger than " + std::to_string(options.max_bytes) + " bytes");
    body.insert(body.end(), chunk.begin(), chunk.begin() + n);
    if (options.on_chunk) options.on_chunk(static_cast<std::size_t>(n));
  }
}

}  // namespace

Status check_update_address(std::string_view url) {
  auto origin = parse_origin(url);
  if (origin.ok() && (origin->scheme == "https" || is_loopback_http(*origin))) return {};
  return err("the update address must use https (plain http only to this machine): " + std::string(url));
}

Result<HttpAnswer> http_get(const std::string& url, const HttpGetOptions& options) {
  NOLU_TRY(check_update_address(url));
  ThreadContext context;
  g_autoptr(SoupSession) session = soup_session_new_with_options("timeout", options.timeout_seconds, "idle-timeout",
                                                                 options.timeout_seconds, nullptr);
  g_autoptr(SoupMessage) message = soup_message_new("GET", url.c_str());
  if (!message) return err("the update address cannot be read: " + url);
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  soup_message_headers_replace(soup_message_get_request_headers(message), "Cache-Control", "no-store");

  g_autoptr(GError) error = nullptr;
  g_autoptr(GInputStream) stream = soup_session_send(session, message, nullptr, &error);
  if (!stream) return err("the request to " + url + " failed: " + error_text(error));
  HttpAnswer answer;
  answer.status = soup_message_get_status(message);
  // Progress is reported only for an answer that carries what was asked for.
  HttpGetOptions reading = options;
  if (!SOUP_STATUS_IS_SUCCESSFUL(answer.status)) {
    reading.on_chunk = nullptr;
  } else if (options.on_start) {
    goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(message));
    options.on_start(length > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
  NOLU_ASSIGN_OR_RETURN(answer.body, read_body(stream, reading));
  return answer;
}

}  // namespace nolu::shell::updater
