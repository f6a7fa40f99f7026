// How many queued tasks run at once, chosen each time a dispatcher starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nolu::queue {

inline constexpr const char* kParallelismVariable = "TANVERO_TASK_PARALLELISM";
inline constexpr std::uint64_t kMaxParallelism = 32;

// The whole text as an unsigned 64-bit decimal: at most one leading '+', then one or more
// digits and nothing else (no blanks, no sign '-'); none on overflow.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// A variable that reads as a number above 0 gives it, capped at 32; otherwise the machine's
// thread count clamped to 2..8, or 4 when the machine does not say (0).
std::uint64_t choose_parallelism(const std::optional<std::string_view>& variable, unsigned hardware_threads);

// The same from the environment and the machine, now.
std::uint64_t parallelism_from_environment();

}  // namespace nolu::queue
