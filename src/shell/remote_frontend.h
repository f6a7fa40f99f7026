// The development front-end: NOLU_REMOTE_FRONTEND_URL names an address that window
// "main" loads instead of the packaged page. Only a development build reads it (any local
// user can serve a page on a loopback port, so the shipped program must not), and only
// http or https addresses of this machine's loopback host (localhost, 127.0.0.1, [::1])
// are honoured, so the variable can never hand the command interface to a page from
// elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nolu::shell {

inline constexpr const char* kRemoteFrontendVariable = "NOLU_REMOTE_FRONTEND_URL";

enum class RemoteUrlVerdict {
  NotUrl,      // does not parse as an absolute URL (see OriginProblem::NotUrl)
  NotAllowed,  // parses, but is not http(s) on a loopback host, or carries user information
  Allowed,
};

struct RemoteUrlCheck {
  RemoteUrlVerdict verdict = RemoteUrlVerdict::NotUrl;
  std::string url;     // the address to load (blanks at the ends and tabs/line breaks removed)
  std::string origin;  // the origin the page will have (shell/origin.h); Allowed only
};

// Cleans `text` as a browser cleans a typed address, then reads its origin with
// parse_origin, the same reading the navigation policy and the command bridge use.
RemoteUrlCheck check_remote_frontend_url(std::string_view text);

// The allowed development origin from the environment, if the variable names one.
std::optional<std::string> remote_frontend_origin();

}  // namespace nolu::shell
