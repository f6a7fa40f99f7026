// The wall clock behind a seam: tests may replace it to pin times.
#pragma once

#include <cstdint>
#include <functional>

namespace nolu::clock {

// Milliseconds since the Unix epoch.
std::int64_t now_ms();

// Replaces the clock for the whole process (tests only); an empty function restores it.
void set_for_testing(std::function<std::int64_t()> source);

}  // namespace nolu::clock
