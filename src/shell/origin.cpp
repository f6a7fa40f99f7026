#include "shell/origin.h"

#include <glib.h>

#include "base/text.h"

namespace nolu::shell {
namespace {

// Only the parts an origin is made of are decoded; the path, query and fragment stay as
// written, so an encoded byte there (an asset path's "%2F", even "%00") never fails the read.
constexpr auto kOriginParts =
    static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT);

bool is_http(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

std::optional<int> non_default_port(std::string_view scheme, int port) {
  if (port < 0) return std::nullopt;
  if ((scheme == "http" && port == 80) || (scheme == "https" && port == 443)) return std::nullopt;
  return port;
}

}  // namespace

std::string Origin::text() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

Result<Origin, OriginProblem> parse_origin(std::string_view url) {
  // GLib reads up to the first NUL; a hidden tail must not pass unseen.
  if (url.find('\0') != std::string_view::npos) return Err{OriginProblem::NotUrl};
  const std::string text(url);
  g_autoptr(GUri) uri = g_uri_parse(text.c_str(), kOriginParts, nullptr);
  if (!uri) return Err{OriginProblem::NotUrl};
  Origin origin;
  origin.scheme = g_uri_get_scheme(uri);  // GLib lower-cases it
  if (g_uri_get_userinfo(uri)) return Err{OriginProblem::UserInfo};
  const char* host = g_uri_get_host(uri);
  if (!host || !*host) return Err{is_http(origin.scheme) ? OriginProblem::NotUrl : OriginProblem::NoOrigin};
  origin.host = text::ascii_lower(host);
  // GLib hands out IPv6 addresses without their brackets.
  if (origin.host.find(':') != std::string::npos) origin.host = "[" + origin.host + "]";
  origin.port = non_default_port(origin.scheme, g_uri_get_port(uri));
  return origin;
}

bool is_loopback_http(const Origin& origin) {
  return is_http(origin.scheme) && (origin.host == "localhost" || origin.host == "127.0.0.1" || origin.host == "[::1]");
}

bool is_loopback_http(std::string_view url) {
  auto origin = parse_origin(url);
  return origin.ok() && is_loopback_http(*origin);
}

std::string origin_of_uri(std::string_view uri) {
  auto origin = parse_origin(uri);
  return origin.ok() ? origin->text() : std::string();
}

std::string url_scheme(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return {};
  const char* scheme = g_uri_peek_scheme(std::string(url).c_str());  // interned by GLib
  return scheme ? std::string(scheme) : std::string();
}

}  // namespace nolu::shell
