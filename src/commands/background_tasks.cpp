/*
 * Counts tasks in flight under one mutex: start adds one before handing the task over, a guard
 * inside the task takes it off again, and waiters sleep until the number is zero.
 */
#include "commands/background_tasks.h"

#include "base/runtime.h"

namespace nolu::commands {
namespace {

// Ends the count of one task when the task's function is left, by return or by throw.
template <class Count>
class Running {
 public:
  explicit Running(std::shared_ptr<Count> count) : count_(std::move(count)) {}
  ~Running() {
    {
      std::lock_guard lock(count_->mutex);
      --count_->running;
    }
    count_->changed.notify_all();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  std::shared_ptr<Count> count_;
};

}  // namespace

void BackgroundTasks::start(std::function<void()> task, std::string_view log_target) {
  {
    std::lock_guard lock(count_->mutex);
    // Counted before the spawn, so a wait that follows start cannot see zero while the task is
    // still queued.
    ++count_->running;
  }
  // The task holds the count itself, so it may outlive this handle.
  rt::spawn_detached(
      [count = count_, task = std::move(task)] {
        Running<Count> running(count);
        task();
      },
      log_target);
}

void BackgroundTasks::wait_until_idle() const {
  std::unique_lock lock(count_->mutex);
  count_->changed.wait(lock, [&] { return count_->running == 0; });
}

bool BackgroundTasks::wait_until_idle_for(std::chrono::milliseconds bound) const {
  std::unique_lock lock(count_->mutex);
  return count_->changed.wait_for(lock, bound, [&] { return count_->running == 0; });
}

}  // namespace nolu::commands
