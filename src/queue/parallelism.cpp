/*
 * Turns an environment text and the hardware thread count into the number of tasks run at once;
 * the environment is read only in the last function, so the choice itself depends on its arguments
 * alone.
 */
#include "queue/parallelism.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>

#include "base/text.h"

namespace nolu::queue {

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently: at value
    // 1844674407370955161 a digit 5 still fits, while a digit 6 gives (kMax - 6) / 10 =
    // 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t choose_parallelism(const std::optional<std::string_view>& variable, unsigned hardware_threads) {
  if (variable && text::is_valid_utf8(*variable)) {
    auto value = parse_unsigned_decimal(*variable);
    if (value && *value > 0) return std::min(*value, kMaxParallelism);
  }
  if (hardware_threads == 0) return 4;
  return std::clamp<std::uint64_t>(hardware_threads, 2, 8);
}

std::uint64_t parallelism_from_environment() {
  const char* value = std::getenv(kParallelismVariable);
  std::optional<std::string_view> variable;
  if (value) variable = std::string_view(value);
  return choose_parallelism(variable, std::thread::hardware_concurrency());
}

}  // namespace nolu::queue
