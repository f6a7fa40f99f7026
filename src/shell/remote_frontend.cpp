#include "shell/remote_frontend.h"

#include <cstdlib>

#include "base/text.h"
#include "shell/origin.h"

namespace nolu::shell {
namespace {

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

}  // namespace

RemoteUrlCheck check_remote_frontend_url(std::string_view text) {
  RemoteUrlCheck check;
  check.url = clean(text);
  auto origin = parse_origin(check.url);
  if (!origin.ok()) {
    // User information and addresses without a host are URLs all the same, just not ours.
    if (origin.error() != OriginProblem::NotUrl) check.verdict = RemoteUrlVerdict::NotAllowed;
    return check;
  }
  check.verdict = RemoteUrlVerdict::NotAllowed;
  if (!is_loopback_http(*origin)) return check;
  check.verdict = RemoteUrlVerdict::Allowed;
  check.origin = origin->text();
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
