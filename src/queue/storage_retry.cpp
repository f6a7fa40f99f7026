/*
 * Repeats a failing write on the calling thread, sleeping between tries, and returns only when the
 * write succeeds or the stop check answers true.
 */
#include "queue/storage_retry.h"

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "queue/log_targets.h"

namespace nolu::queue {

bool StorageRetry::pause(std::chrono::milliseconds span) const {
  const auto until = std::chrono::steady_clock::now() + span;
  for (;;) {
    if (stopping_ && stopping_()) return false;
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    // A span of 120 ms sleeps about 50, 50 and 20 ms, with a look at the stop check before each
    // sleep.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
  }
}

bool StorageRetry::until_stored(const std::function<Status()>& write, std::string_view log_prefix,
                                const RetryHooks& hooks) const {
  using Clock = std::chrono::steady_clock;
  Status stored = write();
  if (stored.ok()) return true;
  const auto failing_since = Clock::now();
  log::error(kQueueLogTarget, "{}{}", log_prefix, stored.error());
  if (hooks.first_failure) hooks.first_failure();
  if (hooks.failing) hooks.failing(stored.error());
  // Runs failing_ended on both ways out, stored or stopped, and also when a later write throws. It
  // is set up only after the first failure, so a write that succeeds at once calls no hook.
  struct Ended {
    const RetryHooks& hooks;
    ~Ended() {
      if (hooks.failing_ended) hooks.failing_ended();
    }
  } ended{hooks};
  auto next_log = failing_since + timing_.log_every;
  bool noticed = false;
  // With the default timing the waits are 50, 100, 200 and so on to 3200 ms, then 5000 ms each
  // time, since 6400 is capped.
  for (auto wait = timing_.first_wait;; wait = std::min(wait * 2, timing_.longest_wait)) {
    if (!pause(wait)) return false;
    stored = write();
    if (stored.ok()) return true;
    const auto now = Clock::now();
    if (now >= next_log) {
      log::error(kQueueLogTarget, "{}{}", log_prefix, stored.error());
      next_log = now + timing_.log_every;
    }
    // Looked at only after a failed try, so the notice can come about one wait later than
    // notice_after.
    if (!noticed && hooks.long_wait && now - failing_since >= timing_.notice_after) {
      noticed = true;
      hooks.long_wait(stored.error());
    }
  }
}

}  // namespace nolu::queue
