/*
 * Runs queued jobs on detached threads whose number follows the load. post() queues a job and
 * decides under the lock whether a new thread is needed; worker() takes jobs from the front until
 * it has idled too long or the pool stops. The queue and counters lie in a block owned jointly by
 * the pool and its threads, so a thread may outlive the pool object.
 */
#include "base/runtime.h"

#include <deque>
#include <thread>

#include "base/log.h"

namespace nolu::rt {

struct ElasticPool::Shared {
  std::string name;
  std::size_t core;
  std::chrono::milliseconds idle_timeout;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

// An exception leaving a detached thread's function would end the process, so it stops here.
void run_guarded(const std::string& pool, std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    log::error(kRuntimeLogTarget, "job on pool {} ended with an exception: {}", pool,
               detail::describe_exception(std::current_exception()));
  }
}

void worker(std::shared_ptr<ElasticPool::Shared> s) {  // NOLINT: by value, the thread keeps it alive
  std::unique_lock lock(s->mutex);
  for (;;) {
    if (s->jobs.empty()) {
      ++s->idle;
      bool woke = s->wake.wait_for(lock, s->idle_timeout, [&] { return s->stopping || !s->jobs.empty(); });
      --s->idle;
      if (s->stopping) break;
      if (!woke && s->jobs.empty()) {
        // Tested and counted down under the same hold of the lock, so threads leaving together
        // cannot undershoot the core: with a core of 4 and 5 threads idle, one leaves and the next
        // sees 4 and stays.
        if (s->threads > s->core) break;  // an idle extra thread leaves
        continue;
      }
    }
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    lock.unlock();
    run_guarded(s->name, job);
    // Destroying a capture can run code that posts to this pool, which would deadlock if the mutex
    // were held.
    job = nullptr;  // release captures outside the lock
    lock.lock();
  }
  --s->threads;
}

}  // namespace

std::string detail::describe_exception(std::exception_ptr e) {
  try {
    // Rethrowing is how the type behind the pointer is found; `e` must not be null.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("task panicked with message \"") + ex.what() + "\"";
  } catch (...) {
    return "task panicked";
  }
}

ElasticPool::ElasticPool(std::string name, std::size_t core, std::chrono::milliseconds idle)
    : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  shared_->core = core;
  shared_->idle_timeout = idle;
}

ElasticPool::~ElasticPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  // Wakes the idle threads so they leave now; the destructor does not wait for them.
  shared_->wake.notify_all();
}

void ElasticPool::post(std::function<void()> job) {
  bool start_thread = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    // Every queued job beyond the idle threads needs a thread of its own.
    if (shared_->jobs.size() > shared_->idle) {
      ++shared_->threads;
      start_thread = true;
    }
  }
  if (start_thread) {
    try {
      std::thread(worker, shared_).detach();
    } catch (const std::system_error& e) {
      std::lock_guard lock(shared_->mutex);
      // Takes back the count raised above, as no worker exists to lower it.
      --shared_->threads;
      log::error(kRuntimeLogTarget, "cannot start a thread for pool {}: {}", shared_->name, e.what());
    }
  } else {
    shared_->wake.notify_one();
  }
}

std::size_t ElasticPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

std::size_t ElasticPool::idle_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

ElasticPool& task_pool() {
  static ElasticPool pool("task", 4, std::chrono::seconds(30));
  return pool;
}

ElasticPool& blocking_pool() {
  static ElasticPool pool("blocking", 0, std::chrono::seconds(10));
  return pool;
}

void spawn_detached(std::function<void()> job, std::string_view target) {
  // The target is copied because the job may run after the caller's text is gone. Catching here,
  // before run_guarded does, lets the record carry that target.
  task_pool().post([job = std::move(job), target = std::string(target)]() {
    try {
      job();
    } catch (...) {
      log::error(target, "detached task ended with an exception: {}",
                 detail::describe_exception(std::current_exception()));
    }
  });
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void run_after(std::chrono::milliseconds delay, std::function<void()> job) {
  spawn_detached([delay, job = std::move(job)]() {
    // The delay occupies a task pool thread; the pool starts others for jobs posted meanwhile.
    sleep_for(delay);
    job();
  });
}

}  // namespace nolu::rt
