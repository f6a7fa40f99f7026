/*
 * The time is a value under mutex_ that only sleep_for advances, and wait_for is built on it.
 * hold_at and release move the limit and wake a blocked sleeper through moved_; held tells a test
 * that one is waiting.
 */
#include "support/stepped_clock.h"

namespace nolu::testing {

clock::SteadyClock::time_point SteppedClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void SteppedClock::sleep_for(duration span) {
  if (span < duration::zero()) span = duration::zero();
  StepHook hook;
  {
    std::unique_lock lock(mutex_);
    // Compared as a difference, as limit_ may be time_point::max(). With 2 s left before the
    // limit, a 2 s step passes and a 3 s one waits.
    if (limit_ - now_ < span) {
      ++held_;
      wanted_ = now_ + span;
      moved_.wait(lock, [&] { return limit_ - now_ >= span; });
      --held_;
    }
    now_ += span;
    hook = hook_;
  }
  // Called without mutex_, so the hook may read or change the clock.
  if (hook) hook(span);
}

bool SteppedClock::wait_for(std::condition_variable&, std::unique_lock<std::mutex>& lock, duration span,
                            const std::function<bool()>& ready) {
  if (ready()) return true;
  lock.unlock();
  sleep_for(span);
  lock.lock();
  return ready();
}

void SteppedClock::on_step(StepHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void SteppedClock::hold_at(duration elapsed) {
  {
    std::lock_guard lock(mutex_);
    limit_ = kStart + elapsed;
  }
  moved_.notify_all();
}

void SteppedClock::release() {
  {
    std::lock_guard lock(mutex_);
    limit_ = time_point::max();
  }
  moved_.notify_all();
}

bool SteppedClock::held() const {
  std::lock_guard lock(mutex_);
  return held_ > 0 && wanted_ > limit_;
}

}  // namespace nolu::testing
