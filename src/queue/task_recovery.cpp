#include "queue/task_recovery.h"

#include <mutex>

#include "base/clock.h"
#include "base/log.h"
#include "ipc/task_records.h"
#include "media/files/media_details.h"
#include "queue/history.h"
#include "queue/log_targets.h"
#include "storage/stores.h"
#include "job/output_reservation.h"

namespace nolu::queue {
namespace {

// The id the task's history row is kept under (an image task without one uses "unknown").
std::string history_id_of(std::string_view task_data) {
  auto request = ipc::parse_media_task_request(task_data);
  if (!request.ok()) return {};
  const std::string& id = ipc::task_id(*request);
  return id.empty() ? "unknown" : id;
}

// The finish row of a task whose output was found in place, built on its start row.
std::optional<TaskFinishValues> finish_from_output(const storage::TaskHistoryRecord& started,
                                                   const std::string& output_path) {
  auto details = media::read_media_details(output_path);
  if (!details.ok()) return std::nullopt;
  TaskFinishValues values;
  values.task_data = started.task_data;
  values.output_path = output_path;
  values.id = started.id;
  values.task_type = started.task_type;
  values.media_type = started.media_type;
  values.input_path = started.input_path;
  ipc::Json result = ipc::Json::object();
  result["output_media"] = media::serialize_media_details(*details);
  values.result = std::move(result);
  values.created_at = started.created_at;
  return values;
}

// True when the row's task was recorded finished (and its row removed).
bool finish_if_in_place(const storage::Stores& stores, const storage::TakenRow& row) {
  if (!row.output_path || !job::output_in_place(*row.output_path, row.taken_at)) return false;
  const std::string id = history_id_of(row.task_data);
  if (id.empty()) return false;
  auto started = stores.task_history.find_task_history(id);
  if (!started.ok() || !*started) return false;
  auto values = finish_from_output(**started, *row.output_path);
  if (!values) return false;
  const storage::TaskHistoryRecord record = finish_record(*values, std::max<std::int64_t>(0, clock::now_ms()));
  if (auto saved = stores.task_history.save_task_finish(record, row.id); !saved.ok()) {
    log::error(kQueueLogTarget, "Failed to save task history: {}", saved.error());
    return false;
  }
  return true;
}

// The start row of a task, or one made from its request when none was stored.
std::optional<storage::TaskHistoryRecord> start_row_of(const storage::Stores& stores, const storage::TakenRow& row) {
  const std::string id = history_id_of(row.task_data);
  if (id.empty()) return std::nullopt;
  auto started = stores.task_history.find_task_history(id);
  if (started.ok() && *started) return **started;
  auto request = ipc::parse_media_task_request(row.task_data);
  storage::TaskHistoryRecord made;
  made.id = id;
  made.task_type = std::string(ipc::task_type(*request));
  made.media_type = "unknown";
  made.created_at = row.taken_at;
  made.task_data = row.task_data;
  return made;
}

// Ends a task that was cancelled or stopped before the process died: its partial output
// goes, its history says "cancelled", its row leaves the queue. True when stored.
bool finish_cancelled(const storage::Stores& stores, const storage::TakenRow& row) {
  if (row.output_path) job::remove_interrupted_output(*row.output_path, row.taken_at);
  auto started = start_row_of(stores, row);
  Status ended = started ? Status{} : Status(err("the task's request does not read"));
  if (started) {
    TaskFinishValues values;
    values.task_data = started->task_data;
    values.output_path = started->output_path.value_or(row.output_path.value_or(std::string()));
    values.id = started->id;
    values.task_type = started->task_type;
    values.media_type = started->media_type;
    values.input_path = started->input_path;
    values.error = job::JobError::cancelled();
    values.created_at = started->created_at;
    const storage::TaskHistoryRecord record = finish_record(values, std::max<std::int64_t>(0, clock::now_ms()));
    ended = stores.task_history.save_task_finish(record, row.id);
  } else {
    ended = stores.media_queue.delete_media_queue_row(row.id);
  }
  if (!ended.ok()) log::error(kQueueLogTarget, "Failed to save task history: {}", ended.error());
  return ended.ok();
}

// Said once per process: every later start-up of the same kind would only repeat it.
void say_rows_left_to_their_owner(const storage::Stores& stores) {
  static std::once_flag once;
  std::call_once(once, [&] {
    log::warn(kQueueLogTarget, "Interrupted tasks are left to the process that owns the database: {}",
              stores.owner ? stores.owner->refusal() : std::string());
  });
}

}  // namespace

RecoveryReport recover_interrupted_tasks(const storage::Stores& stores) {
  RecoveryReport report;
  if (!stores.owns_unfinished_rows()) {
    say_rows_left_to_their_owner(stores);
    return report;
  }
  auto rows = stores.media_queue.list_taken_media_tasks();
  if (!rows.ok()) {
    log::error(kQueueLogTarget, "Failed to read interrupted tasks: {}", rows.error());
    return report;
  }
  for (const storage::TakenRow& row : *rows) {
    if (finish_if_in_place(stores, row)) {
      ++report.finished;
      continue;
    }
    if (row.cancelled) {
      if (finish_cancelled(stores, row)) ++report.cancelled;
      continue;
    }
    if (row.output_path) job::remove_interrupted_output(*row.output_path, row.taken_at);
  }
  auto requeued = stores.media_queue.requeue_taken_media_tasks();
  if (!requeued.ok()) log::error(kQueueLogTarget, "Failed to requeue interrupted tasks: {}", requeued.error());
  else report.requeued = static_cast<std::uint64_t>(*requeued);
  if (report.finished + report.cancelled + report.requeued > 0)
    log::info(kQueueLogTarget,
              "Interrupted tasks: {} finished from their outputs, {} ended as cancelled, {} queued to run again",
              report.finished, report.cancelled, report.requeued);
  return report;
}

}  // namespace nolu::queue
