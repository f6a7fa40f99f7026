// The two custom schemes: "nolu-app" serves the packed page (with its content security
// policy), "nolu-asset" serves local files inside the asset scope, with byte ranges so
// that media elements can seek.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>

#include "base/log.h"
#include "base/log_escape.h"
#include "shell/assets/byte_range.h"
#include "shell/assets/content_type.h"
#include "shell/assets/local_files.h"
#include "shell/assets/serving.h"
#include "shell/config.h"
#include "shell/gtk/file_stream.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/shell_core.h"
#include "shell/log_targets.h"

namespace nolu::shell::gtk {
namespace {

// Replaces instead of appending, so setting a name twice leaves one header with the last value.
void set_header(SoupMessageHeaders* headers, const char* name, const std::string& value) {
  soup_message_headers_replace(headers, name, value.c_str());
}

// Finishes the request; takes `headers`.
void respond(WebKitURISchemeRequest* request, GInputStream* stream, std::uint64_t length, int status,
             const char* reason, const std::string& content_type, SoupMessageHeaders* headers) {
  // Holds the caller's headers until g_steal_pointer below passes them to the response, which
  // takes ownership of them.
  g_autoptr(SoupMessageHeaders) owned = headers;
  set_header(owned, "Content-Length", std::to_string(length));
  // The type goes in the headers too: WebKit takes the headers as given when they are set.
  if (!content_type.empty()) set_header(owned, "Content-Type", content_type);
  // The response takes its own reference to `stream`, so callers may release theirs as soon as
  // this returns.
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, g_steal_pointer(&owned));
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Serves a body from memory. WebKit reads the stream after this function has returned, so the
// bytes move to a heap string that lives as long as the GBytes built on it.
void respond_bytes(WebKitURISchemeRequest* request, std::string bytes, int status, const char* reason,
                   const std::string& content_type, SoupMessageHeaders* headers) {
  auto* owned = new std::string(std::move(bytes));
  // No copy is made: the GBytes points into the string, and the free function deletes the string
  // when the last reference goes.
  g_autoptr(GBytes) gbytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(gbytes);
  // The length comes from the GBytes because `bytes` has been moved from.
  respond(request, stream, g_bytes_get_size(gbytes), status, reason, content_type, headers);
}

// Takes `headers` as respond() does; the reply still carries a Content-Length of 0.
void respond_empty(WebKitURISchemeRequest* request, int status, const char* reason, SoupMessageHeaders* headers) {
  respond_bytes(request, std::string(), status, reason, "text/plain", headers);
}

// A missing header and an empty one both come back as an empty string, so callers need no null
// check.
std::string request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return {};
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? value : "";
}

// Cross-origin reads of local files are for the page only.
void allow_page_origin(ShellCore& core, WebKitURISchemeRequest* request, SoupMessageHeaders* headers) {
  std::string origin = request_header(request, "Origin");
  // An origin that is not admitted, or a request without one, is answered with the page's own
  // origin. That does not match a foreign caller, so WebKit keeps the response from its script.
  set_header(headers, "Access-Control-Allow-Origin", core.origin_allowed(origin) ? origin : std::string(kPageOrigin));
  // A cross-origin script cannot read Content-Range or Accept-Ranges unless they are listed here.
  set_header(headers, "Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
  // The answer depends on the asking origin, so a cache must not reuse it for another one.
  set_header(headers, "Vary", "Origin");
}

// Looks the path up in the packed assets. A path that is not served ends as a GIO load error, not
// as an HTTP status.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const ShellCore& core = *static_cast<ShellCore*>(data);
  const GeneratedContext& context = core.generated;
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve(*context.assets, path ? path : "");
  if (!served.ok()) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autoptr(SoupMessageHeaders) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The media origin is read at each request, so it must be set before the page loads;
  // run_window_shell starts the media server before it loads the entry address.
  set_header(headers, "Content-Security-Policy", content_security_policy(context.config, core.media_origin));
  set_header(headers, "X-Content-Type-Options", "nosniff");
  std::string bytes(served->bytes.begin(), served->bytes.end());
  respond_bytes(request, std::move(bytes), 200, "OK", served->content_type, g_steal_pointer(&headers));
}

// Only kForbidden gives 403 and a log line; other refusals become a silent 404. The path comes
// from the request, so it is escaped before it reaches the log.
void refuse(WebKitURISchemeRequest* request, assets::LocalRefusal refusal, const std::string& path,
            SoupMessageHeaders* headers) {
  if (refusal == assets::LocalRefusal::kForbidden) {
    log::warn(kProtocolLogTarget, "asset protocol not configured to allow the path: {}", log::escaped(path));
    return respond_empty(request, 403, "Forbidden", headers);
  }
  respond_empty(request, 404, "Not Found", headers);
}

// The whole file or the asked range, streamed from the descriptor that was checked, as
// WebKit reads it (on GIO's threads).
void serve_file(WebKitURISchemeRequest* request, assets::LocalFile file, const std::string& type,
                SoupMessageHeaders* headers) {
  g_autoptr(SoupMessageHeaders) owned = headers;
  set_header(owned, "Accept-Ranges", "bytes");
  // By HTTP's rules, "bytes=200-499" on a 1000-byte file asks for 300 bytes starting at 200,
  // answered with 206 and "bytes 200-499/1000". A range starting at 1000 or later cannot be met
  // and gets 416.
  auto range = assets::parse_byte_range(request_header(request, "Range"), file.size);
  if (range.kind == assets::ByteRange::Kind::Unsatisfiable) {
    set_header(owned, "Content-Range", assets::content_range(range, file.size));
    return respond_empty(request, 416, "Range Not Satisfiable", g_steal_pointer(&owned));
  }
  if (range.kind == assets::ByteRange::Kind::Partial) {
    set_header(owned, "Content-Range", assets::content_range(range, file.size));
    auto stream = file_range_stream(std::move(file.fd), range.first, range.length());
    return respond(request, stream.get(), range.length(), 206, "Partial Content", type, g_steal_pointer(&owned));
  }
  // Reached when the range is neither partial nor unsatisfiable. Only the descriptor is moved
  // away, so file.size can still be read below.
  auto stream = file_range_stream(std::move(file.fd), 0, file.size);
  respond(request, stream.get(), file.size, 200, "OK", type, g_steal_pointer(&owned));
}

// Answers in a fixed order: origin headers, preflight, path decoding, scope check, then the file.
// The origin headers come first so that refusals carry them too and the page can read their
// status.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  g_autoptr(SoupMessageHeaders) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  allow_page_origin(core, request, headers);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A CORS preflight is answered before the path is looked at, so it opens no file. Range is
  // listed because a cross-origin script may need leave to send it.
  if (method && std::string_view(method) == "OPTIONS") {
    set_header(headers, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    set_header(headers, "Access-Control-Allow-Headers", "Range");
    return respond_empty(request, 204, "No Content", g_steal_pointer(&headers));
  }
  // "nolu-asset://localhost/<percent-encoded absolute path>"
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  auto path = assets::requested_local_path(raw_path ? raw_path : "");
  if (!path.ok()) {
    log::warn(kProtocolLogTarget, "asset request refused: {}", path.error());
    return respond_empty(request, 400, "Bad Request", g_steal_pointer(&headers));
  }
  // The scope check also opens the file, and serve_file streams that open descriptor instead of
  // opening the path a second time.
  auto file = assets::open_in_scope(*path, core.scopes->asset);
  if (!file.ok()) return refuse(request, file.error(), *path, g_steal_pointer(&headers));
  // The content type is chosen from the path alone, not from the file's bytes.
  serve_file(request, std::move(file).value(), assets::content_type_for(*path), g_steal_pointer(&headers));
}

}  // namespace

// Must run before the first load, or WebKit would not know the schemes. The handlers keep a bare
// pointer to `core`, so the core has to outlive the context; run_window_shell resets the context
// while it still holds the core.
void install_schemes(ShellCore& core) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.context.get());
  // Secure keeps WebKit from treating these addresses as insecure content; CORS-enabled lets pages
  // send cross-origin requests to them.
  for (std::string_view scheme : {kPageScheme, kAssetScheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  // The scheme constants are string views, so a std::string supplies the terminating zero that the
  // C call needs.
  webkit_web_context_register_uri_scheme(core.context.get(), std::string(kPageScheme).c_str(), serve_page, &core,
                                         nullptr);
  webkit_web_context_register_uri_scheme(core.context.get(), std::string(kAssetScheme).c_str(), serve_asset, &core,
                                         nullptr);
}

}  // namespace nolu::shell::gtk
