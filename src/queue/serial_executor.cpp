/*
 * One mutex and one condition variable serve the worker, the posters and drain(): the worker waits
 * for a job or a stop, drain() for an empty queue with no job running.
 */
#include "queue/serial_executor.h"

#include "base/log.h"
#include "base/runtime.h"

namespace nolu::queue {

// thread_ is the last member declared, so the mutex, the queue and the flags exist before run()
// touches them.
SerialExecutor::SerialExecutor() : thread_([this] { run(); }) {}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SerialExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void SerialExecutor::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

void SerialExecutor::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Set before unlocking: the queue may already be empty while this job runs, and drain() must
    // not return then.
    busy_ = true;
    lock.unlock();
    try {
      job();
    } catch (...) {
      log::error("nolu_lib::task::queue", "{}", rt::detail::describe_exception(std::current_exception()));
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace nolu::queue
