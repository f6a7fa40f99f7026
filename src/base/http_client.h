// The program's one HTTP client (libcurl), for the sign-in token exchange and the updater.
//
// Every request keeps the same rules: only https goes out, plain http only to this
// machine's loopback host (localhost, 127.0.0.0/8 or [::1]); redirects are never followed
// (a 3xx is answered as it came); certificates and host names are checked; the body is
// refused once it grows past `max_body_bytes`, and an answer whose announced length
// (Content-Length) is past it is refused before any of its body is read. Callers check their addresses first with
// their own wording; the client's check is the last word, made on curl's own reading of the
// address, so what is checked is what is sent.
//
// Threads: `send` blocks; call it from a pool thread, never from the GTK thread. Each call
// has its own handle, so calls may run at the same time. The callbacks run on the calling
// thread, inside `send`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nolu::http {

// An address as curl reads it.
struct Address {
  std::string scheme;  // lower case
  std::string host;    // as curl gives it: an IPv6 address keeps its brackets
  bool has_user_info = false;
};

// Fails with curl's own description when the text is no absolute URL curl can send.
Result<Address> read_address(std::string_view url);

// localhost, any 127.x.y.z or [::1].
bool is_loopback_host(std::string_view host);

struct Request {
  std::string url;
  // Extra header lines, "Name: value"; "Name:" removes a header curl would add itself.
  std::vector<std::string> headers;
  // Sent with POST when set; a GET otherwise.
  std::optional<std::string> post_body;
  std::uint64_t max_body_bytes = 1 << 20;
  // The whole exchange at most this long; zero: no bound.
  std::chrono::milliseconds time_limit{0};
  // Connecting at most this long, and an answer slower than `min_bytes_per_second` for this
  // long ends it; zero: no bound. Unlike `time_limit`, a long download that keeps moving at
  // that rate is not cut.
  std::chrono::seconds stall_limit{0};
  // The rate `stall_limit` holds the answer to (curl's speed, averaged over a few seconds);
  // one byte a second ends only a stall.
  std::uint64_t min_bytes_per_second = 1;
  // Once the headers of a 2xx answer arrived, with the announced length when there is one
  // (never for a length past `max_body_bytes`: that answer is refused first).
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // After each piece of a 2xx answer's body, with its size.
  std::function<void(std::size_t bytes)> on_chunk;
  // When set, takes a 2xx answer's body piece by piece in place of `Answer::body`, which then
  // stays empty (as does the body of any other answer: only its status is kept), so a large
  // download is never held in memory. A failure ends the transfer with its text as `failure`.
  std::function<Status(std::span<const std::uint8_t> piece)> body_sink;
  // When set, asked about once a second while the transfer runs (also while nothing
  // arrives) and after each piece of the body; a failure ends the transfer with its text as
  // `failure`. For a bound that is known only once the answer has started.
  std::function<Status()> keep_going;
};

struct Answer {
  long status = 0;  // 0 when no status line arrived
  std::vector<std::uint8_t> body;
  // Why the transfer stopped early, when it did (the body then holds what came).
  std::optional<std::string> failure;
  // The body passed `max_body_bytes`, or its announced length did, and the transfer was stopped.
  bool too_large = false;

  bool answered() const { return status != 0; }
};

// The answer with whatever status came, or why it ended early. Fails only when the request
// could not be made: an address the rules refuse, or a client that cannot be created.
Result<Answer> send(const Request& request);

// The text `failure` holds after a too large body.
std::string too_large_text(std::uint64_t max_body_bytes);
// The text `failure` holds after an announced length past `max_body_bytes`.
std::string announced_too_large_text(std::uint64_t announced_bytes, std::uint64_t max_body_bytes);

}  // namespace nolu::http
