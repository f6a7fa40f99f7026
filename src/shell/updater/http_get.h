// The updater's one way to the network: a GET through the program's HTTP client
// (`base/http_client.h`) on the calling thread.
//
// Only https addresses are asked (plain http only to this machine's loopback host:
// localhost, 127.0.0.1 or [::1]); redirects are not followed, certificates are checked, and
// connecting, or an answer slower than the minimum rate, is bounded by the timeout. Every
// request has an end: a short one (the update check) sets a time limit for the whole
// exchange, a long one (the package) a rate it must keep, so that a slow download that
// keeps moving goes on, while a server that drips a byte now and then is left; the caller
// may add an overall bound of its own (`keep_going`). The body is refused once it grows past
// `max_bytes`, or before it is read when its announced length is past it.
//
// Threads: blocking; call it from a pool thread, never from the GTK thread. Calls may run at
// the same time.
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

namespace nolu::shell::updater {

struct HttpGetOptions {
  std::uint64_t max_bytes = 1 << 20;
  // Connecting at most this long, and an answer below `min_bytes_per_second` for this long
  // ends the request.
  unsigned timeout_seconds = 30;
  // The whole request at most this long; zero: no bound but the rate.
  std::chrono::milliseconds time_limit{0};
  // The rate the answer must keep, averaged over a few seconds; one byte a second ends only
  // a stall.
  std::uint64_t min_bytes_per_second = 1;
  // Called once the headers arrived, with the announced length when there is one.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // Called after each chunk of the body, with its size.
  std::function<void(std::size_t chunk_bytes)> on_chunk;
  // When set, takes a 2xx answer's body as it arrives in place of `HttpAnswer::body`, which
  // then stays empty; a failure ends the request with its text.
  std::function<Status(std::span<const std::uint8_t> piece)> body_sink;
  // When set, asked often while the request runs (at least about once a second, also while
  // nothing arrives); a failure ends the request with its text.
  std::function<Status()> keep_going;
};

struct HttpAnswer {
  unsigned status = 0;
  std::vector<std::uint8_t> body;  // empty with a `body_sink`
};

// Fails with "... must use https ..." for an address the updater may not ask.
Status check_update_address(std::string_view url);

// The answer with any status; fails when no answer arrived or the body was too long.
using HttpGet = std::function<Result<HttpAnswer>(const std::string& url, const HttpGetOptions& options)>;
Result<HttpAnswer> http_get(const std::string& url, const HttpGetOptions& options);

}  // namespace nolu::shell::updater
