// The queue's writes that must not be lost while the process lives: a task's start row, its
// output name and its finish row. A database held by another program (a lock), a full disk
// or a read-only folder fails them for a while; the write is then tried again, waits growing
// from `first_wait` up to `longest_wait`, until it is stored or the queue stops for the
// process's exit (the row then stays taken, and the next start resumes the task).
//
// The failure is logged under "nolu_lib::task::queue" with the caller's prefix ("Failed to
// save task history: " and the storage's text) at the first failure and then once per
// `log_every` while it lasts. The hooks let the caller act on it: `first_failure` runs once
// at the first failure (a failed task sends its error event then, not only once stored),
// `failing` then too, with the storage's text (so the user hears of it at once), and
// `failing_ended` once the write that failed is stored or given up for the exit;
// `long_wait` runs once when it has lasted `notice_after`, with the storage's text.
//
// Threads: until_stored blocks the calling thread (a task's own thread) between tries; it
// looks at `stopping` at least every 50 ms, so a stop for exit ends the wait soon.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu::queue {

struct StorageRetryTiming {
  std::chrono::milliseconds first_wait{50};
  std::chrono::milliseconds longest_wait{5'000};
  std::chrono::milliseconds log_every{60'000};
  std::chrono::milliseconds notice_after{60'000};
};

struct RetryHooks {
  std::function<void()> first_failure;
  std::function<void(const std::string& error)> failing;
  std::function<void()> failing_ended;
  std::function<void(const std::string& error)> long_wait;
};

class StorageRetry {
 public:
  StorageRetry(StorageRetryTiming timing, std::function<bool()> stopping)
      : timing_(timing), stopping_(std::move(stopping)) {}

  // True once `write` succeeded; false when the queue stopped first.
  bool until_stored(const std::function<Status()>& write, std::string_view log_prefix,
                    const RetryHooks& hooks = {}) const;

  const StorageRetryTiming& timing() const { return timing_; }

 private:
  // Sleeps `span`, in short steps so that a stop is seen; false when stopping.
  bool pause(std::chrono::milliseconds span) const;

  StorageRetryTiming timing_;
  std::function<bool()> stopping_;
};

}  // namespace nolu::queue
