// How long the update package's download may take in all. The rate floor of the request
// (`HttpGetOptions::min_bytes_per_second`) only ends a stalled answer: a server that keeps
// sending just above it would hold the download for days. So the whole download also has
// an end: the longer of `least_time` and its length at `bytes_per_second`, the length being
// the announced one (Content-Length) or, without one, the size limit, which the client
// counts as the body arrives.
//
// Threads: a DownloadDeadline belongs to the download's thread (the request's callbacks
// run there).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/result.h"
#include "base/steady_clock.h"

namespace nolu::shell::updater {

struct DownloadLimits {
  std::chrono::milliseconds least_time = std::chrono::minutes(10);
  std::uint64_t bytes_per_second = 64 << 10;
};

// The longer of `limits.least_time` and `length` (or `max_bytes` without one) at
// `limits.bytes_per_second`.
std::chrono::milliseconds download_time_limit(std::optional<std::uint64_t> length, std::uint64_t max_bytes,
                                              const DownloadLimits& limits);

class DownloadDeadline {
 public:
  // Counts from now; until the answer starts, the limit of an unannounced length holds.
  DownloadDeadline(const DownloadLimits& limits, std::uint64_t max_bytes, clock::SteadyClockPtr clock);

  // The answer's headers arrived: its announced length, if any, sets the limit.
  void started(std::optional<std::uint64_t> length);
  // Fails, saying how long the download may take, once that time has passed.
  Status check() const;

 private:
  DownloadLimits limits_;
  std::uint64_t max_bytes_;
  clock::SteadyClockPtr clock_;
  clock::SteadyClock::time_point begun_;
  std::chrono::milliseconds limit_;
};

}  // namespace nolu::shell::updater
