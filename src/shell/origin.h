// The one reading of addresses for every origin decision of the shell: the development
// front-end's set-up, the window's navigation policy, the command bridge's origin check
// and the remote services of the content security policy. They must agree, or a page that
// one check lets in is refused by the next (or the reverse), so all of them go through
// parse_origin.
//
// An origin is written the way WebKit writes the address of the page it loads: scheme and
// host in lower case, IPv6 hosts in brackets, and the port only when it is not the
// scheme's default ("http://localhost:80/" has the origin "http://localhost"). Addresses
// with user information ("http://user@localhost/") have no origin here: a browser drops
// or shows that part differently, and no page of ours needs it.
//
// Threads: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu::shell {

struct Origin {
  std::string scheme;        // lower case
  std::string host;          // lower case; an IPv6 address in brackets
  std::optional<int> port;   // absent for the scheme's default port
  std::string text() const;  // "scheme://host[:port]"
};

enum class OriginProblem {
  NotUrl,    // not an absolute URL, a port out of range, or http(s) without a host
  NoOrigin,  // an address without a host ("about:blank", "file:///x", "mailto:a@b")
  UserInfo,  // a user name or password before the host
};

// Reads the origin of an absolute URL (RFC 3986, as GLib parses it).
Result<Origin, OriginProblem> parse_origin(std::string_view url);

// http or https on this machine's loopback host: localhost, 127.0.0.1 or [::1].
bool is_loopback_http(const Origin& origin);
bool is_loopback_http(std::string_view url);

// The origin's text, or "" when `uri` has none.
std::string origin_of_uri(std::string_view uri);

// The lower-cased scheme of an absolute URL ("nolu" for "nolu://x"), or "".
std::string url_scheme(std::string_view url);

}  // namespace nolu::shell
