// How many threads this test process runs now, for tests that a stage leaves none behind.
#pragma once

#include <cstddef>
#include <filesystem>

namespace nolu::testing {

inline std::size_t running_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace nolu::testing
