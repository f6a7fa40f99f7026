/*
 * Works out how long a download may take and measures a running one against that limit. The
 * constructor fixes the starting time and a limit based on the size cap; started() replaces only
 * the limit, so time spent waiting for the headers still counts.
 */
#include "shell/updater/download_deadline.h"

#include <algorithm>
#include <limits>
#include <string>

namespace nolu::shell::updater {
namespace {

// "600 s", "1.5 s".
std::string seconds_text(std::chrono::milliseconds span) {
  std::string text = std::to_string(span.count() / 1000);
  if (const auto rest = span.count() % 1000; rest != 0) {
    // Adding 1000 keeps the leading zeros: 1050 ms leaves 50, "1050" gives "050", and the result
    // is "1.05 s".
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

}  // namespace

// With the default limits, 100 MiB at 65536 bytes a second gives 1600 s, which beats the 600 s
// minimum; 10 MiB gives 160 s, so the minimum holds.
std::chrono::milliseconds download_time_limit(std::optional<std::uint64_t> length, std::uint64_t max_bytes,
                                              const DownloadLimits& limits) {
  const std::uint64_t bytes = length.value_or(max_bytes);
  const std::uint64_t rate = std::max<std::uint64_t>(limits.bytes_per_second, 1);
  // Whole seconds first, then the rest, so that no length overflows the product.
  constexpr std::uint64_t kLongestSeconds = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
  const std::uint64_t seconds = std::min(bytes / rate, kLongestSeconds);
  // The remainder can be almost as large as the rate, so times 1000 it may need more than 64 bits.
  const std::uint64_t rest_ms = static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes % rate) * 1000 / rate);
  const auto at_rate = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + rest_ms));
  return std::max(limits.least_time, at_rate);
}

DownloadDeadline::DownloadDeadline(const DownloadLimits& limits, std::uint64_t max_bytes, clock::SteadyClockPtr clock)
    : limits_(limits),
      max_bytes_(max_bytes),
      clock_(std::move(clock)),
      begun_(clock_->now()),
      limit_(download_time_limit(std::nullopt, max_bytes, limits)) {}

void DownloadDeadline::started(std::optional<std::uint64_t> length) {
  limit_ = download_time_limit(length, max_bytes_, limits_);
}

Status DownloadDeadline::check() const {
  if (clock_->now() - begun_ <= limit_) return {};
  return err("the update package did not arrive within " + seconds_text(limit_) +
             ", the longest a download of its size may take");
}

}  // namespace nolu::shell::updater
