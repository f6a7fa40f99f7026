// Polling for tests: waits until a condition holds or a time limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace nolu::testing {

// Checks `pred` every 10 ms until it answers true (then true) or `limit` has passed (false).
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace nolu::testing
