// How many threads this test process runs now, for tests that a stage leaves none behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace nolu::testing {

inline std::size_t running_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once it is down to `expected`, or as it is after `limit`: a thread
// that was joined can stay listed for a moment after pthread_join returned, because the
// kernel wakes the joiner before it has removed the thread.
inline std::size_t threads_after_settling(std::size_t expected,
                                          std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::size_t n = running_threads();
  while (n > expected && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = running_threads();
  }
  return n;
}

}  // namespace nolu::testing
