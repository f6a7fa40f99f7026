// Monotonic time behind a seam. Code that paces itself or waits for a while takes a
// SteadyClock through its constructor, so a test can step time instead of sleeping
// (tests/support/stepped_clock.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace nolu::clock {

class SteadyClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~SteadyClock() = default;
  virtual time_point now() const = 0;
  // Lets `span` pass on this clock.
  virtual void sleep_for(duration span) = 0;
  // Waits on `signal` (with `lock` held on entry and on return) until `ready()` holds or
  // `span` has passed on this clock; answers ready().
  virtual bool wait_for(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, duration span,
                        const std::function<bool()>& ready) = 0;
};

using SteadyClockPtr = std::shared_ptr<SteadyClock>;

// std::chrono::steady_clock and the thread's own sleeps; one instance for the process.
SteadyClockPtr system_steady_clock();

}  // namespace nolu::clock
