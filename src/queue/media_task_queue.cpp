#include "queue/media_task_queue.h"

#include "base/large_blocks.h"
#include "base/log.h"
#include "base/runtime.h"
#include "ipc/json.h"
#include "queue/console.h"
#include "queue/log_targets.h"
#include "queue/parallelism.h"
#include "queue/task_steps.h"
#include "storage/stores.h"

namespace nolu::queue {
namespace {

storage::TaskKey key_of(const ipc::MediaTaskRequest& request) {
  return {std::string(ipc::task_type(request)), ipc::task_id(request)};
}

Result<storage::TaskKey> read_task_key(std::string_view task_data) {
  NOLU_ASSIGN_OR_RETURN(auto request, ipc::parse_media_task_request(task_data));
  return key_of(request);
}

Err<std::string> printed_failure(std::string_view prefix, std::string message) {
  print_line(prefix, message);
  return err(std::move(message));
}

// The request's stored text, after checking that it reads back as the same kind of request.
Result<std::string> stored_text(const ipc::MediaTaskRequest& request) {
  NOLU_ASSIGN_OR_RETURN(std::string text, ipc::write_media_task_request(request));
  NOLU_TRY(ipc::parse_media_task_request(text));
  return text;
}

}  // namespace

std::shared_ptr<MediaTaskQueue> MediaTaskQueue::create(std::shared_ptr<storage::Database> database, JobRunners jobs,
                                                       DispatcherTiming timing) {
  return std::shared_ptr<MediaTaskQueue>(new MediaTaskQueue(std::move(database), std::move(jobs), timing));
}

MediaTaskQueue::MediaTaskQueue(std::shared_ptr<storage::Database> database, JobRunners jobs, DispatcherTiming timing)
    : database_(database),
      jobs_(std::move(jobs)),
      timing_(timing),
      history_(std::move(database), StorageRetry(timing.storage, [this] { return state_.stopping_for_exit(); })) {}

Result<std::uint64_t> MediaTaskQueue::submit(const std::vector<ipc::MediaTaskRequest>& requests) {
  std::vector<std::string> texts;
  texts.reserve(requests.size());
  for (const auto& request : requests) {
    auto text = stored_text(request);
    if (!text.ok()) return printed_failure("enqueue err: ", text.take_error());
    texts.push_back(std::move(text).value());
  }
  auto stores = database_->stores();
  if (!stores.ok()) return printed_failure("enqueue err: ", stores.take_error());
  const storage::MediaQueueStore& queue = (*stores)->media_queue;
  if (auto stored = queue.enqueue_media_tasks(texts); !stored.ok())
    return printed_failure("enqueue err: ", stored.take_error());
  auto count = queue.count_media_queue();
  if (!count.ok()) return printed_failure("count err: ", count.take_error());
  return static_cast<std::uint64_t>(*count);
}

void MediaTaskQueue::start_worker(host::AppHandlePtr app) {
  print_line("start_worker", "");
  if (state_.stopping_for_exit()) return;
  if (state_.worker_running.exchange(true)) {
    wake_dispatcher();  // the running one takes the new rows now, not at its next look
    return;
  }
  const std::uint64_t parallelism = parallelism_from_environment();
  log::info(kQueueLogTarget, "media queue worker started with parallelism={}", parallelism);
  {
    std::lock_guard lock(idle_mutex_);
    ++live_dispatchers_;
  }
  rt::spawn_detached([self = shared_from_this(), app = std::move(app), parallelism]() mutable {
    try {
      self->worker_loop(std::move(app), parallelism);
    } catch (...) {
      // A later submission must be able to start a dispatcher again.
      log::error(kQueueLogTarget, "{}", rt::detail::describe_exception(std::current_exception()));
      self->state_.worker_running = false;
    }
    self->dispatcher_stopped();
  });
}

void MediaTaskQueue::worker_loop(host::AppHandlePtr app, std::uint64_t parallelism) {
  // While takes fail the pause grows, up to the longest back-off; the page hears of it once.
  std::optional<std::chrono::milliseconds> backoff;
  for (;;) {
    if (state_.stopping_for_exit()) {
      state_.worker_running = false;
      return;
    }
    Status taking;
    if (auto stores = database_->stores(); !stores.ok()) {
      taking = Status(Err{stores.error()});
    } else {
      while (state_.active_tasks.load() < parallelism) {
        auto started = take_and_start(app, (*stores)->media_queue);
        if (!started.ok()) taking = Status(Err{started.error()});
        if (!started.ok() || !*started) break;
      }
    }
    if (!taking.ok()) {
      log::error(kQueueLogTarget, "Failed to dequeue task: {}", taking.error());
      if (!backoff) send_storage_error(app, taking.error());
      backoff = backoff ? std::min(*backoff * 2, timing_.longest_backoff)
                        : std::min(timing_.longest_wait, timing_.longest_backoff);
      wait_for_wake(backoff);
      continue;
    }
    backoff.reset();
    if (count_or_zero() > 0 || state_.active_tasks.load() > 0) {
      wait_for_wake();
      continue;
    }
    // Nothing queued, nothing executing. The collections are emptied while this dispatcher
    // still holds the flag, so a dispatcher started after the flag is released never
    // loses its entries to this reset.
    state_.reset_task_cancellations();
    state_.clear_running_tasks();
    state_.worker_running = false;
    if (count_or_zero() > 0 && !state_.worker_running.exchange(true)) continue;
    // The batch's jobs have ended and freed what they held: the free pages their threads'
    // arenas keep for the next blocks go back, so an idle program does not hold a batch's
    // memory (once a batch, not once a task: a walk of the arenas).
    base::return_freed_memory();
    return;
  }
}

Result<bool> MediaTaskQueue::take_and_start(const host::AppHandlePtr& app, const storage::MediaQueueStore& queue) {
  std::optional<ipc::MediaTaskRequest> taken_request;
  // The take drops rows that do not read (and says so) and goes on to the next one.
  auto read = [&](std::string_view task_data) -> Result<storage::TaskKey> {
    auto request = ipc::parse_media_task_request(task_data);
    if (!request.ok()) {
      log::error(kQueueLogTarget, "Failed to dequeue task: {}", request.error());
      return err(request.take_error());
    }
    storage::TaskKey key = key_of(*request);
    taken_request = std::move(request).value();
    return key;
  };
  TakenTaskRef task;
  {
    // One step against cancel and clear: a task is either still queued or already running.
    auto lock = state_.take_lock();
    if (state_.stopping_for_exit()) return false;
    auto taken = queue.dequeue_media_task(read);
    if (!taken.ok()) return err(taken.take_error());
    if (!*taken) return false;
    task = {(*taken)->id, (*taken)->key.task_id};
    state_.enter_running_task(task.task_id, (*taken)->key.task_type);
    state_.unmark_task_cancelled(task.task_id);
  }
  ++state_.active_tasks;
  run_task_worker(app, std::move(*taken_request), std::move(task));
  return true;
}

TaskContext MediaTaskQueue::task_context(const host::AppHandlePtr& app, std::int64_t queue_row_id) {
  RetryHooks hooks = storage_hooks(app);
  // The name is stored before the job may create the file, so that a start-up after a kill
  // finds the output in place instead of running the task again beside it.
  auto record_output = [this, queue_row_id, hooks](const std::string& output_path) {
    (void)history_.record_output_path(queue_row_id, output_path, hooks);
  };
  return TaskContext{app, state_, jobs_, history_, queue_row_id, std::move(record_output), std::move(hooks)};
}

RetryHooks MediaTaskQueue::storage_hooks(const host::AppHandlePtr& app) {
  RetryHooks hooks;
  // The page hears of the first failure at once: a full data disk may last far longer
  // than anyone would wait for a notice.
  hooks.failing = [self = weak_from_this(), app](const std::string& error) {
    auto queue = self.lock();
    if (!queue) return;
    const bool first_of_spell = queue->failing_writes_.fetch_add(1) == 0;
    if (!first_of_spell || queue->failing_spell_told_.exchange(true)) return;
    const std::string text = queue->database_text() + " cannot be written: " + error;
    log::warn(kQueueLogTarget, "{}", text);
    queue->send_storage_error(app, text);
  };
  hooks.failing_ended = [self = weak_from_this()] {
    auto queue = self.lock();
    if (queue && queue->failing_writes_.fetch_sub(1) == 1) queue->failing_spell_told_ = false;
  };
  hooks.long_wait = [self = weak_from_this(), app](const std::string& error) {
    auto queue = self.lock();
    if (!queue || queue->failing_spell_told_.exchange(true)) return;
    const std::string text =
        queue->database_text() + " has not been writable for a minute (another program may hold it): " + error;
    log::warn(kQueueLogTarget, "{}", text);
    queue->send_storage_error(app, text);
  };
  return hooks;
}

// "the database <file>", or "the database" when its file cannot be read from the pool.
std::string MediaTaskQueue::database_text() const {
  std::string where = "the database";
  if (auto stores = database_->stores(); stores.ok()) {
    auto file = (*stores)->pool->fetch_optional("SELECT \"file\" FROM pragma_database_list WHERE \"name\" = 'main'");
    if (file.ok() && *file) where = "the database " + (*file)->get_text("file").value_or(std::string());
  }
  return where;
}

void MediaTaskQueue::send_storage_error(const host::AppHandlePtr& app, const std::string& text) const {
  if (!app) return;
  try {
    app->emit(kMediaQueueStorageError, ipc::write_json(ipc::Json{{"error_message", text}}));
  } catch (...) {
    // The notice is a courtesy; the queue goes on without it.
  }
}

void MediaTaskQueue::run_task_worker(host::AppHandlePtr app, ipc::MediaTaskRequest request, TakenTaskRef task) {
  rt::spawn_detached([self = shared_from_this(), app = std::move(app), request = std::move(request),
                      task = std::move(task)]() mutable {
    // Only a task whose job ran keeps its row beyond this point, when its finish row could
    // not be stored: start-up then finishes or re-runs it.
    bool keep_row = false;
    auto joined = rt::spawn_blocking([&self, &app, &request, &task, &keep_row] {
                    Result<TaskEnd> outcome = TaskEnd::Finished;
                    {
                      CurrentTaskScope current(task.task_id);
                      outcome = execute_task(self->task_context(app, task.row_id), std::move(request));
                    }
                    if (!outcome.ok()) log::error(kQueueLogTarget, "media task failed: {}", outcome.error());
                    else keep_row = *outcome == TaskEnd::FinishUnsaved;
                  }).join();
    if (!joined.ok()) log::error(kQueueLogTarget, "Worker thread join error: {}", joined.error().text);
    if (!keep_row) self->drop_queue_row(task.row_id);
    const std::string& task_id = task.task_id;
    self->state_.remove_running_task(task_id);
    self->state_.unmark_task_cancelled(task_id);
    {
      std::lock_guard lock(self->idle_mutex_);
      --self->state_.active_tasks;
    }
    self->idle_changed_.notify_all();
    self->wake_dispatcher();
  });
}

void MediaTaskQueue::drop_queue_row(std::int64_t row_id) {
  auto stores = database_->stores();
  Status dropped = stores.ok() ? (*stores)->media_queue.delete_media_queue_row(row_id) : Status(Err{stores.error()});
  if (!dropped.ok()) log::error(kQueueLogTarget, "Failed to remove a taken task: {}", dropped.error());
}

std::int64_t MediaTaskQueue::count_or_zero() {
  auto stores = database_->stores();
  if (!stores.ok()) return 0;
  return (*stores)->media_queue.count_media_queue().value_or(0);
}

void MediaTaskQueue::wake_dispatcher() {
  {
    std::lock_guard lock(wake_mutex_);
    wake_pending_ = true;
  }
  wake_.notify_all();
}

void MediaTaskQueue::wait_for_wake(std::optional<std::chrono::milliseconds> longest) {
  std::unique_lock lock(wake_mutex_);
  wake_.wait_for(lock, longest.value_or(timing_.longest_wait), [&] { return wake_pending_; });
  // Whatever woke it is seen by the take that follows; a wake after this point sets the
  // flag again, so none is lost between the take and the next wait.
  wake_pending_ = false;
}

void MediaTaskQueue::dispatcher_stopped() {
  {
    std::lock_guard lock(idle_mutex_);
    --live_dispatchers_;
  }
  idle_changed_.notify_all();
}

Status MediaTaskQueue::cancel_task_by_id(const std::string& task_id) {
  NOLU_ASSIGN_OR_RETURN(auto stores, database_->stores());
  auto lock = state_.take_lock();
  if (state_.is_running(task_id)) {
    state_.mark_task_cancelled(task_id);
    // A cancelled task is not run again, even if the process dies before it has stopped:
    // start-up ends a marked row as cancelled. The row itself goes with the finish row.
    NOLU_TRY(stores->media_queue.mark_taken_media_tasks_cancelled(task_id, read_task_key));
  }
  NOLU_TRY(stores->media_queue.remove_media_queue_task(task_id, read_task_key));
  lock.unlock();
  wake_dispatcher();  // with fewer rows waiting it may stop, or take the next one, sooner
  return {};
}

Result<std::int64_t> MediaTaskQueue::clear_by_type(const std::optional<std::string>& task_type, bool stop_running) {
  NOLU_ASSIGN_OR_RETURN(auto stores, database_->stores());
  storage::RunningTaskControl running{
      [this](const std::optional<std::string>& type) { return state_.collect_running_task_ids(type); },
      [this](const std::string& id) { state_.mark_task_cancelled(id); }};
  auto lock = state_.take_lock();
  auto removed = stores->media_queue.clear_media_queue_by_type(task_type, stop_running, read_task_key, running);
  lock.unlock();
  wake_dispatcher();
  return removed;
}

bool MediaTaskQueue::has_running_by_type(const std::optional<std::string>& task_type) {
  if (!task_type) {
    if (state_.worker_running.load() || state_.active_tasks.load() > 0) return true;
    return count_or_zero() > 0;
  }
  if (state_.has_running_type(*task_type)) return true;
  auto stores = database_->stores();
  if (!stores.ok()) return false;
  return (*stores)->media_queue.count_media_queue_by_type(*task_type, read_task_key).value_or(0) > 0;
}

void MediaTaskQueue::wait_until_idle() {
  {
    std::unique_lock lock(idle_mutex_);
    idle_changed_.wait(lock, [&] { return live_dispatchers_ == 0 && state_.active_tasks.load() == 0; });
  }
}

bool MediaTaskQueue::stop_for_exit(std::chrono::milliseconds bound) {
  state_.stop_for_exit();
  wake_dispatcher();
  std::unique_lock lock(idle_mutex_);
  return idle_changed_.wait_for(lock, bound, [&] { return live_dispatchers_ == 0 && state_.active_tasks.load() == 0; });
}

void MediaTaskQueue::start_if_waiting(host::AppHandlePtr app) {
  if (count_or_zero() > 0) start_worker(std::move(app));
}

}  // namespace nolu::queue
