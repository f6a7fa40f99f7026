#include "shell/remote_frontend.h"

#include <charconv>
#include <cstdlib>

#include "base/text.h"

namespace nolu::shell {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Browsers strip C0 controls and spaces at both ends and drop tabs and line breaks inside.
std::string clean(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  for (char c : text.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

bool forbidden_in_host(char c) {
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || kForbidden.find(c) != std::string_view::npos;
}

struct Authority {
  std::string host;  // lower case; IPv6 with its brackets
  std::optional<unsigned> port;
};

// host[:port] after any user information; empty when it does not parse.
std::optional<Authority> parse_authority(std::string_view authority) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  Authority out;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(0, close + 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
    for (char c : out.host.substr(1, out.host.size() - 2))
      if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
        return std::nullopt;
  } else {
    auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    for (char c : out.host)
      if (forbidden_in_host(c)) return std::nullopt;
  }
  if (out.host.empty() || out.host == "[]") return std::nullopt;
  for (char c : port)
    if (!is_digit(c)) return std::nullopt;
  if (!port.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || ptr != port.data() + port.size() || value > 65535) return std::nullopt;
    out.port = value;
  }
  out.host = text::ascii_lower(out.host);
  return out;
}

}  // namespace

RemoteUrlCheck check_remote_frontend_url(std::string_view text) {
  RemoteUrlCheck check;
  check.url = clean(text);
  std::string_view url = check.url;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url.front())) return check;
  for (char c : url.substr(0, colon))
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return check;
  std::string scheme = text::ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  if (!special) {
    check.verdict = RemoteUrlVerdict::NotAllowed;  // mailto:, file:, javascript:, data: ...
    return check;
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  auto authority_end = rest.find_first_of("/\\?#");
  auto authority = parse_authority(rest.substr(0, authority_end));
  if (!authority) return check;
  check.verdict = RemoteUrlVerdict::NotAllowed;
  bool loopback = authority->host == "localhost" || authority->host == "127.0.0.1" || authority->host == "[::1]";
  if ((scheme == "http" || scheme == "https") && loopback) {
    check.verdict = RemoteUrlVerdict::Allowed;
    unsigned default_port = scheme == "http" ? 80 : 443;
    check.origin = scheme + "://" + authority->host;
    if (authority->port && *authority->port != default_port) check.origin += ":" + std::to_string(*authority->port);
  }
  return check;
}

std::optional<std::string> remote_frontend_origin() {
  const char* value = std::getenv(kRemoteFrontendVariable);
  if (!value || !*value || !text::is_valid_utf8(value)) return std::nullopt;
  auto check = check_remote_frontend_url(value);
  if (check.verdict != RemoteUrlVerdict::Allowed) return std::nullopt;
  return check.origin;
}

}  // namespace nolu::shell
