// A SteadyClock for tests whose time moves only when the code under test sleeps or waits:
// a sleep of 2 s returns at once with the clock 2 s later. A limit lets a test stop time
// at a chosen instant, act (send a command, read the state), then let it go on.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/steady_clock.h"

namespace nolu::testing {

class SteppedClock final : public clock::SteadyClock {
 public:
  // Runs on the sleeping thread after each step, with the span that passed (a fake
  // device consumes what it would have played meanwhile).
  using StepHook = std::function<void(duration)>;

  time_point now() const override;
  // Moves the clock by `span`; a step that would pass the limit waits until the limit is
  // moved (hold_at, release).
  void sleep_for(duration span) override;
  // ready() first; when it does not hold, the lock is given up while the clock steps.
  bool wait_for(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, duration span,
                const std::function<bool()>& ready) override;

  void on_step(StepHook hook);
  // The time the clock started at.
  time_point start() const { return kStart; }
  // Sleeps stop short of `start() + elapsed` until the limit is moved again.
  void hold_at(duration elapsed);
  // No limit.
  void release();
  // True while a sleeper waits at the current limit (one sleeping thread is assumed).
  bool held() const;

 private:
  static constexpr time_point kStart = time_point(std::chrono::hours(1));

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  time_point now_ = kStart;
  time_point limit_ = time_point::max();
  int held_ = 0;
  time_point wanted_ = kStart;  // where the waiting sleeper's step ends
  StepHook hook_;
};

// Releases the clock at the end of its scope, so a thread held at the limit can end even
// when an assertion leaves the test early: declare it after the objects whose threads
// step the clock (it is destroyed before them).
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(SteppedClock& clock) : clock_(clock) {}
  ~ReleaseOnExit() { clock_.release(); }
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

 private:
  SteppedClock& clock_;
};

}  // namespace nolu::testing
