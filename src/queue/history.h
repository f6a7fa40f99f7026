// The history row of each queued task: written when its job starts ("processing") and again,
// whole, when the job has returned ("finished", "cancelled" or "error").
//
// Both writes run on the task's own thread and are stored before the task goes on: the
// start row before the job runs, the finish row, together with the removal of the task's
// queue row, before the task's final event is sent. So a task whose process is killed is
// either still in the queue (and runs again at the next start-up) or has its finish row.
// A failed write is logged under "nolu_lib::task::queue" and not retried.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ipc/json.h"
#include "job/job_error.h"
#include "storage/task_history.h"

namespace nolu::storage {
class Database;
}

namespace nolu::queue {

inline constexpr std::string_view kQueueLogTarget = "nolu_lib::task::queue";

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
  explicit TaskHistoryRecorder(std::shared_ptr<storage::Database> database) : database_(std::move(database)) {}

  void save_task_start(const TaskStartValues& values) const;
  // Stores the finish row and removes the task's queue row in one transaction; finished_at
  // is read here. False when that failed (logged): the row then stays taken.
  bool save_task_finish(const TaskFinishValues& values, std::int64_t queue_row_id) const;

 private:
  std::shared_ptr<storage::Database> database_;
};

}  // namespace nolu::queue
