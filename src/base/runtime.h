// The process's runtime: two elastic thread pools and the ways to wait on their jobs.
//
// - The task pool runs command bodies and detached tasks. It keeps a few threads and
//   grows when every thread is busy, so a body that waits on another job never starves it.
// - The blocking pool runs media work and other blocking jobs. It starts no threads,
//   grows on demand and lets a thread exit after it has been idle for a while.
//
// Neither pool has a fixed size, so a job that holds two threads (one waiting on the
// other) cannot deadlock. Every job body runs inside a catch-all: an exception ends the
// job, never the process, and is reported through the job's JoinHandle or logged.
// Pools live for the whole process; their threads are detached and never joined at exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace nolu::rt {

class ElasticPool {
 public:
  // `core` threads stay for the life of the pool; others exit after `idle` without work.
  ElasticPool(std::string name, std::size_t core, std::chrono::milliseconds idle);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Queues the job; starts a thread when no thread is idle. Jobs must not throw
  // (post_logged wraps them); a throw is caught and logged.
  void post(std::function<void()> job);

  std::size_t thread_count() const;
  std::size_t idle_count() const;

  struct Shared;  // the queue and counters, shared with the pool's detached threads

 private:
  std::shared_ptr<Shared> shared_;
};

// Command bodies, detached tasks and timers: 4 threads stay, more start while all are busy
// and exit after 30 s idle.
ElasticPool& task_pool();
// Media jobs, file commands and other blocking work: no thread stays; they start on demand
// and exit after 10 s idle.
ElasticPool& blocking_pool();

// Why a job did not come back with a value.
struct JoinError {
  std::string text;
};

namespace detail {
template <class T>
struct JoinState {
  std::mutex mutex;  // guards `outcome`, set once; `done` announces it
  std::condition_variable done;
  std::optional<Result<T, JoinError>> outcome;

  void finish(Result<T, JoinError> value) {
    {
      std::lock_guard lock(mutex);
      outcome.emplace(std::move(value));
    }
    done.notify_all();
  }
};

std::string describe_exception(std::exception_ptr e);

template <class F>
using JobResult = std::invoke_result_t<std::decay_t<F>>;

// std::optional-like holder so that void jobs produce a value.
struct Unit {};
}  // namespace detail

// The handle of a started job. join() waits for its end: the job's value, or a
// JoinError when the job threw. Copies share the same job.
template <class T>
class JoinHandle {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, detail::Unit, T>;

  explicit JoinHandle(std::shared_ptr<detail::JoinState<Value>> state) : state_(std::move(state)) {}

  Result<Value, JoinError> join() {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->outcome.has_value(); });
    return *state_->outcome;
  }

  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->done.wait_for(lock, timeout, [&] { return state_->outcome.has_value(); });
  }

  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
  }

 private:
  std::shared_ptr<detail::JoinState<Value>> state_;
};

// Starts `job` on `pool` and returns its handle.
template <class F>
auto spawn_on(ElasticPool& pool, F&& job) -> JoinHandle<detail::JobResult<F>> {
  using T = detail::JobResult<F>;
  using Value = typename JoinHandle<T>::Value;
  auto state = std::make_shared<detail::JoinState<Value>>();
  pool.post([state, fn = std::forward<F>(job)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        state->finish(Value{});
      } else {
        state->finish(Result<Value, JoinError>(fn()));
      }
    } catch (...) {
      state->finish(Err{JoinError{detail::describe_exception(std::current_exception())}});
    }
  });
  return JoinHandle<T>(std::move(state));
}

template <class F>
auto spawn_blocking(F&& job) {
  return spawn_on(blocking_pool(), std::forward<F>(job));
}

template <class F>
auto spawn(F&& job) {
  return spawn_on(task_pool(), std::forward<F>(job));
}

// The log target of the pools' own records: a job's throw, a thread that cannot start.
inline constexpr std::string_view kRuntimeLogTarget = "nolu_lib::runtime";

// Runs `job` on the task pool and forgets it; a throw is logged under `target`.
void spawn_detached(std::function<void()> job, std::string_view target = kRuntimeLogTarget);

void sleep_for(std::chrono::milliseconds duration);

// Runs `job` once after `delay` on the task pool.
void run_after(std::chrono::milliseconds delay, std::function<void()> job);

// Runs a job that returns Result<T> on the blocking pool and waits for its end. A job
// that threw becomes the error text `join_prefix` + the join failure's description.
template <class T, class F>
Result<T> run_blocking(F&& job, std::string_view join_prefix) {
  auto outcome = spawn_blocking(std::forward<F>(job)).join();
  if (!outcome.ok()) return err(std::string(join_prefix) + outcome.error().text);
  return std::move(outcome).value();
}

// The step through which a command body runs blocking work: the job's value or error
// text is the command's, unchanged; a job that could not be awaited to its end gives
// "[JOIN:" + command + "] " + the failure.
template <class T, class F>
Result<T> run_blocking_command(std::string_view command, F&& job) {
  return run_blocking<T>(std::forward<F>(job), "[JOIN:" + std::string(command) + "] ");
}

}  // namespace nolu::rt
