// Work that command bodies start and leave running after their answer (the direct media
// jobs). Each task is counted while it runs, so a headless run can wait for all of them
// before the process ends and takes their last events with it.
//
// Threads: every member is thread-safe. Tasks run as detached tasks of the task pool;
// copies of the handle (held by AppServices) share one count.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace nolu::commands {

class BackgroundTasks {
 public:
  // Starts `task` on the task pool and returns at once. A task that throws is logged under
  // `log_target` and still counts as ended.
  void start(std::function<void()> task, std::string_view log_target);
  // Waits until every task started so far has ended.
  void wait_until_idle() const;
  // The same for at most `bound`; true when they have ended.
  bool wait_until_idle_for(std::chrono::milliseconds bound) const;

 private:
  struct Count {
    mutable std::mutex mutex;  // guards `running`; `changed` is notified when it falls
    mutable std::condition_variable changed;
    std::size_t running = 0;
  };
  std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

}  // namespace nolu::commands
