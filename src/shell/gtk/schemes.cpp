// The two custom schemes: "nolu-app" serves the packed page (with its content security
// policy), "nolu-asset" serves local files inside the asset scope, with byte ranges so
// that media elements can seek.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/log.h"
#include "shell/assets/byte_range.h"
#include "shell/assets/content_type.h"
#include "shell/assets/serving.h"
#include "shell/config.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/shell_core.h"

namespace nolu::shell::gtk {
namespace {

constexpr std::string_view kTarget = "nolu_lib::shell::protocol";

struct SoupHeaders {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  ~SoupHeaders() {
    if (headers) soup_message_headers_unref(headers);
  }
  void set(const char* name, const std::string& value) { soup_message_headers_replace(headers, name, value.c_str()); }
  // The response takes its own reference.
  SoupMessageHeaders* give() { return std::exchange(headers, nullptr); }
};

void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status, const char* reason,
             const std::string& content_type, SoupHeaders& headers) {
  // The type goes in the headers too: WebKit takes the headers as given when they are set.
  if (!content_type.empty()) headers.set("Content-Type", content_type);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers.give());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void respond_bytes(WebKitURISchemeRequest* request, std::string bytes, int status, const char* reason,
                   const std::string& content_type, SoupHeaders& headers) {
  auto* owned = new std::string(std::move(bytes));
  g_autoptr(GBytes) gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                        [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  gint64 length = static_cast<gint64>(g_bytes_get_size(gbytes));
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(gbytes);
  headers.set("Content-Length", std::to_string(length));
  respond(request, stream, length, status, reason, content_type, headers);
}

void respond_empty(WebKitURISchemeRequest* request, int status, const char* reason, SoupHeaders& headers) {
  respond_bytes(request, std::string(), status, reason, "text/plain", headers);
}

std::string request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return {};
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? value : "";
}

// Cross-origin reads of local files are for the page only.
void allow_page_origin(ShellCore& core, WebKitURISchemeRequest* request, SoupHeaders& headers) {
  std::string origin = request_header(request, "Origin");
  headers.set("Access-Control-Allow-Origin", core.origin_allowed(origin) ? origin : std::string(kPageOrigin));
  headers.set("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
  headers.set("Vary", "Origin");
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve(assets::packed_table(), path ? path : "");
  if (!served.ok()) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  SoupHeaders headers;
  headers.set("Content-Security-Policy", content_security_policy(app_config()));
  headers.set("X-Content-Type-Options", "nosniff");
  std::string bytes(served->bytes.begin(), served->bytes.end());
  respond_bytes(request, std::move(bytes), 200, "OK", served->content_type, headers);
}

Result<std::string> read_part(const std::string& path, std::uint64_t first, std::uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err("cannot open " + path);
  in.seekg(static_cast<std::streamoff>(first));
  std::string out(length, '\0');
  in.read(out.data(), static_cast<std::streamsize>(length));
  if (static_cast<std::uint64_t>(in.gcount()) != length) return err("cannot read " + path);
  return out;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  SoupHeaders headers;
  allow_page_origin(core, request, headers);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) == "OPTIONS") {
    headers.set("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    headers.set("Access-Control-Allow-Headers", "Range");
    return respond_empty(request, 204, "No Content", headers);
  }

  // "nolu-asset://localhost/<percent-encoded absolute path>"
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view encoded = raw_path ? raw_path : "";
  if (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
  std::string path = assets::percent_decode(encoded);
  if (!core.scopes->asset.allows(path)) {
    log::warn(kTarget, "asset protocol not configured to allow the path: {}", path);
    return respond_empty(request, 403, "Forbidden", headers);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return respond_empty(request, 404, "Not Found", headers);

  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string type = assets::content_type_for(path);
  headers.set("Accept-Ranges", "bytes");
  auto range = assets::parse_byte_range(request_header(request, "Range"), size);
  if (range.kind == assets::ByteRange::Kind::Unsatisfiable) {
    headers.set("Content-Range", assets::content_range(range, size));
    return respond_empty(request, 416, "Range Not Satisfiable", headers);
  }
  if (range.kind == assets::ByteRange::Kind::Partial) {
    auto part = read_part(path, range.first, range.length());
    if (!part.ok()) return respond_empty(request, 500, "Internal Server Error", headers);
    headers.set("Content-Range", assets::content_range(range, size));
    return respond_bytes(request, std::move(*part), 206, "Partial Content", type, headers);
  }
  // The whole file, streamed as WebKit reads it.
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autoptr(GFileInputStream) stream = g_file_read(file, nullptr, nullptr);
  if (!stream) return respond_empty(request, 404, "Not Found", headers);
  headers.set("Content-Length", std::to_string(size));
  respond(request, G_INPUT_STREAM(stream), static_cast<gint64>(size), 200, "OK", type, headers);
}

}  // namespace

void install_schemes(ShellCore& core) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.context.get());
  for (std::string_view scheme : {kPageScheme, kAssetScheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(core.context.get(), std::string(kPageScheme).c_str(), serve_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(core.context.get(), std::string(kAssetScheme).c_str(), serve_asset, &core, nullptr);
}

}  // namespace nolu::shell::gtk
