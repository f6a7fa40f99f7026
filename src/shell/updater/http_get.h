// The updater's one way to the network: a GET through the program's HTTP client
// (`base/http_client.h`) on the calling thread.
//
// Only https addresses are asked (plain http only to this machine's loopback host:
// localhost, 127.0.0.1 or [::1]); redirects are not followed, certificates are checked, and
// connecting, or a stall of the answer, is bounded by the timeout (a slow download that
// keeps moving is not cut). The body is refused once it grows past `max_bytes`.
//
// Threads: blocking; call it from a pool thread, never from the GTK thread. Calls may run at
// the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nolu::shell::updater {

struct HttpGetOptions {
  std::uint64_t max_bytes = 1 << 20;
  unsigned timeout_seconds = 30;
  // Called once the headers arrived, with the announced length when there is one.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // Called after each chunk of the body, with its size.
  std::function<void(std::size_t chunk_bytes)> on_chunk;
};

struct HttpAnswer {
  unsigned status = 0;
  std::vector<std::uint8_t> body;
};

// Fails with "... must use https ..." for an address the updater may not ask.
Status check_update_address(std::string_view url);

// The answer with any status; fails when no answer arrived or the body was too long.
using HttpGet = std::function<Result<HttpAnswer>(const std::string& url, const HttpGetOptions& options)>;
Result<HttpAnswer> http_get(const std::string& url, const HttpGetOptions& options);

}  // namespace nolu::shell::updater
