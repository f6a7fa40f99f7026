// The history row of each queued task: written when its job starts ("processing") and again,
// whole, when the job has returned ("finished", "cancelled" or "error").
//
// Both writes run on the task's own thread and are stored before the task goes on: the
// start row before the job runs, the finish row, together with the removal of the task's
// queue row, before the task's final event is sent. So a task whose process is killed is
// either still in the queue (and runs again at the next start-up) or has its finish row.
// A failed write (a database another program holds, a full disk) is tried again until it
// is stored (storage_retry.h): logged under "nolu_lib::task::queue" at its first failure
// and then once a minute; only a stop for the process's exit ends the tries, leaving the
// row taken for the next start.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ipc/json.h"
#include "job/job_error.h"
#include "queue/storage_retry.h"
#include "storage/task_history.h"

namespace nolu::storage {
class Database;
}

namespace nolu::queue {

struct TaskStartValues {
  std::string output_path;
  std::string input_path;
  std::string id;
  std::string task_type;
  std::string media_type;
  std::string task_data;  // the argument record's JSON text
  std::int64_t created_at = 0;
};

struct TaskFinishValues {
  std::string task_data;
  std::string output_path;
  std::string id;
  std::string task_type;
  std::string media_type;
  std::string input_path;
  std::optional<job::JobError> error;  // the job's, or the step's refusal as a failure
  std::optional<ipc::Json> result;     // {"output_media": details}, or the record on failure
  std::int64_t created_at = 0;
};

// "finished" without an error, "cancelled" for a cancelled job, else "error" (whatever the
// failure's text says).
std::string_view finish_status(const std::optional<job::JobError>& error);
// max(x, 0) with three decimals ("-0.000" never appears; NaN gives "0.000").
std::string format_output_duration(double seconds);

storage::TaskHistoryRecord start_record(const TaskStartValues& values);
storage::TaskHistoryRecord finish_record(const TaskFinishValues& values, std::int64_t finished_at);

class TaskHistoryRecorder {
 public:
  TaskHistoryRecorder(std::shared_ptr<storage::Database> database, StorageRetry retry)
      : database_(std::move(database)), retry_(std::move(retry)) {}

  // Stores the start row ("Failed to save task history start: " while it fails). False
  // only when the queue stopped for exit before it was stored: the task must not run.
  bool save_task_start(const TaskStartValues& values, const RetryHooks& hooks = {}) const;
  // Stores the finish row and removes the task's queue row in one transaction; finished_at
  // is read at each try ("Failed to save task history: " while it fails). False only when
  // the queue stopped for exit first: the row then stays taken.
  bool save_task_finish(const TaskFinishValues& values, std::int64_t queue_row_id, const RetryHooks& hooks = {}) const;
  // Notes an output name the task's job is about to create in its queue row, before the
  // job may create it ("Failed to note the task's output: " while it fails).
  bool record_output_path(std::int64_t queue_row_id, const std::string& output_path,
                          const RetryHooks& hooks = {}) const;

 private:
  std::shared_ptr<storage::Database> database_;
  StorageRetry retry_;
};

}  // namespace nolu::queue
