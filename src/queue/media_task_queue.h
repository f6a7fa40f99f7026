// The persistent media task queue: submission into "media_queue", one dispatcher that takes
// rows oldest first and runs at most `parallelism` tasks at once on the blocking pool,
// cancellation of queued and running tasks, and the history of every task.
//
// A dispatcher starts with a submission (start_worker) and at start-up when rows wait
// (start_if_waiting), and stops by itself when the queue is empty and nothing executes; the
// next submission starts a new one. A taken row stays in the table, marked taken, until the
// task's finish history row is stored with its removal in one transaction. Start-up
// (recover_interrupted_tasks, see task_recovery.h) finishes the tasks a killed process had
// completed on disk and puts the others back at the head of the queue, so no task is lost
// and none runs twice to completion.
//
// Ownership: one queue per process, shared by the command bodies (commands::AppServices);
// a running dispatcher and each executing task keep it alive. Jobs come in through the
// constructor (JobRunners), so tests run the real dispatcher over fake jobs.
//
// Threads: every member is thread-safe and blocking (database statements); call them from
// the runtime's pools. The dispatcher runs as a task of the task pool, each task as a job
// of the blocking pool, the history writes on the recorder's own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipc/task_records.h"
#include "queue/history.h"
#include "queue/job_runners.h"
#include "queue/queue_state.h"
#include "queue/storage_retry.h"
#include "queue/task_steps.h"
#include "host/app_handle.h"

namespace nolu::storage {
class Database;
class MediaQueueStore;
}  // namespace nolu::storage

namespace nolu::queue {

// How long the dispatcher waits between looks at the queue while rows wait for a free slot
// or tasks execute. A submission, a task's end and a cancellation wake it at once, so this
// is only the longest wait (tests make it endless, so that only a wake moves the queue).
struct DispatcherTiming {
  std::chrono::milliseconds longest_wait{80};
  // After a failed take (a full disk, a database another program holds) the dispatcher
  // waits longer at each failure, from longest_wait up to this, and looks again.
  std::chrono::milliseconds longest_backoff{5'000};
  // How the history writes of a task are tried again (storage_retry.h).
  StorageRetryTiming storage;
};

// The event the page hears when the queue cannot write its database: a take failed (the
// data folder is full or read-only), or a task's start, output or finish row could not be
// written at its first try (its write is then tried again until stored). Payload
// {"error_message": <the storage's text>}, sent once per spell of failures.
inline constexpr std::string_view kMediaQueueStorageError = "media_queue_storage_error";

class MediaTaskQueue : public std::enable_shared_from_this<MediaTaskQueue> {
 public:
  static std::shared_ptr<MediaTaskQueue> create(std::shared_ptr<storage::Database> database, JobRunners jobs,
                                                DispatcherTiming timing = {});

  // Stores the requests in list order, all or nothing: each is written and read back
  // before anything is stored, and the rows go in one transaction. Answers the number of
  // rows queued afterwards (older rows included), or the error (the reading or storage
  // error; "enqueue err: " or "count err: " and it are printed to standard output).
  Result<std::uint64_t> submit(const std::vector<ipc::MediaTaskRequest>& requests);

  // Prints "start_worker"; starts a dispatcher unless one runs. Returns at once.
  void start_worker(host::AppHandlePtr app);

  // Marks the task cancelled when it runs (in memory and on its taken row, which goes when
  // the job has stopped and its "cancelled" row is stored) and deletes every queued row
  // with its id, as one step against the dispatcher's take. The storage's error text on
  // failure.
  Status cancel_task_by_id(const std::string& task_id);
  // Deletes the queued tasks of the type (or all) and, with stop_running, first marks the
  // running ones of the type (or all), their taken rows too; the count of queued tasks
  // removed.
  Result<std::int64_t> clear_by_type(const std::optional<std::string>& task_type, bool stop_running);
  // Whether tasks of the type (or any) are running or queued; false on every error.
  bool has_running_by_type(const std::optional<std::string>& task_type);

  // Starts a dispatcher when rows are waiting (start-up, after the recovery).
  void start_if_waiting(host::AppHandlePtr app);

  // Waits until no dispatcher runs and no task executes (their history is stored by then).
  void wait_until_idle();

  // The process is about to exit: no task starts any more, the running jobs are asked to
  // stop and their rows stay taken (the next start runs them again). Waits up to `bound`
  // for every task and dispatcher to end; true when they have, false when one is still
  // running (the caller must then end the process without destroying what they use).
  bool stop_for_exit(std::chrono::milliseconds bound);

  QueueState& state() { return state_; }
  // The jobs this queue runs; the direct job commands run the same ones outside it.
  const JobRunners& jobs() const { return jobs_; }

 private:
  MediaTaskQueue(std::shared_ptr<storage::Database> database, JobRunners jobs, DispatcherTiming timing);

  void worker_loop(host::AppHandlePtr app, std::uint64_t parallelism);
  // Takes one row and starts it; false when nothing was taken (empty queue, stopping), the
  // storage's error when the take failed.
  Result<bool> take_and_start(const host::AppHandlePtr& app, const storage::MediaQueueStore& queue);
  struct TakenTaskRef {
    std::int64_t row_id = 0;
    std::string task_id;
  };
  void run_task_worker(host::AppHandlePtr app, ipc::MediaTaskRequest request, TakenTaskRef task);
  TaskContext task_context(const host::AppHandlePtr& app, std::int64_t queue_row_id);
  // Removes a taken row whose task ended without a finish row (it could not start).
  void drop_queue_row(std::int64_t row_id);
  std::int64_t count_or_zero();
  void dispatcher_stopped();
  // A slot came free or the rows changed: the dispatcher looks at the queue again now.
  void wake_dispatcher();
  // The dispatcher's pause: until woken, at most `longest` (the longest wait by default).
  void wait_for_wake(std::optional<std::chrono::milliseconds> longest = std::nullopt);
  // Sends kMediaQueueStorageError; `text` names what failed.
  void send_storage_error(const host::AppHandlePtr& app, const std::string& text) const;
  // The user's notice for a task write that fails (at its first failure): names the database.
  RetryHooks storage_hooks(const host::AppHandlePtr& app);
  std::string database_text() const;

  std::shared_ptr<storage::Database> database_;
  const JobRunners jobs_;
  const DispatcherTiming timing_;
  QueueState state_;
  TaskHistoryRecorder history_;
  std::mutex idle_mutex_;
  std::condition_variable idle_changed_;
  std::uint64_t live_dispatchers_ = 0;  // under idle_mutex_
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool wake_pending_ = false;  // under wake_mutex_; set by wake_dispatcher, cleared by the wait
  // A spell of failing writes lasts while any task's write is failing; the page hears of
  // it once, at its first failure.
  std::atomic<int> failing_writes_{0};
  std::atomic<bool> failing_spell_told_{false};
};

}  // namespace nolu::queue
