// The persistent FIFO of media tasks: table "media_queue", one row per submitted task that
// has not finished yet. A row holds the task's whole request as JSON text
// ({"type": <task type>, "args": {... "task_id": ...}}); the queue is ordered by id alone.
//
// A row is waiting until the dispatcher takes it; the take marks it taken (taken_at) and
// the row stays until the task's finish history row is stored, in the same transaction
// (TaskHistoryStore::save_task_finish). So a process killed while tasks run leaves their
// rows taken, and the next start-up can finish or re-run them. Taken rows are invisible
// to the count, the lists, the clears and the per-id remove; only the running task's own
// cancel touches one, to mark it (mark_taken_media_tasks_cancelled). A taken row also records the output file
// its job reserved (record_output_path), so that start-up can tell a finished output from
// an interrupted one.
//
// A cancel or a stop of a running task marks its taken row cancelled (cancelled_at) before
// it answers; the row still goes only with the task's finish row. So a process killed
// between the answer and the job's stop leaves a marked row, which start-up ends as
// cancelled and never runs again.
//
// The store never reads requests itself: operations that must look inside task_data take
// a TaskDataReader from the caller (the queue passes the records library's request reader).
// A row whose task_data does not read never stalls the queue: the take removes it (with a
// Warn record) and goes on to the next row; counts, clears and removals treat it as
// matching no task type and no task id.
//
// Threads: every operation is blocking and thread-safe, runs its statements on the store's
// pool and may be called from any worker thread at any time. The take is one statement,
// so concurrent takes and a concurrent remove never hand out a row twice nor run a row
// that a remove deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/pool.h"

namespace nolu::storage {

inline constexpr std::string_view kMediaQueueSchemaKey = "media_queue";
inline constexpr std::int32_t kMediaQueueSchemaVersion = 3;

// What a reader finds in one row's task_data: the task type tag and the task_id.
struct TaskKey {
  std::string task_type;
  std::string task_id;
};
// Reads task_data; an error (the reader's message) when it is not a request.
using TaskDataReader = std::function<Result<TaskKey>(std::string_view task_data)>;

// The queue's registry of running tasks, used by clear_media_queue_by_type(stop_running).
struct RunningTaskControl {
  // Ids of the running tasks: all of them without a type, else those of that exact type.
  std::function<std::vector<std::string>(const std::optional<std::string>& task_type)> collect_running_task_ids;
  std::function<void(const std::string& task_id)> mark_task_cancelled;
};

// One row taken off the queue: marked taken, still in the table.
struct TakenTask {
  std::int64_t id = 0;
  std::string task_data;
  TaskKey key;
};

// A row left taken, as start-up finds it.
struct TakenRow {
  std::int64_t id = 0;
  std::string task_data;
  std::int64_t taken_at = 0;               // epoch ms
  std::optional<std::string> output_path;  // the output its job last reserved, if it got that far
  bool cancelled = false;                  // a cancel or stop had marked it
};

// CREATE TABLE "media_queue" (...) without IF NOT EXISTS.
std::string media_queue_table_def();
// CREATE INDEX IF NOT EXISTS "media_queue_waiting": the ids of the waiting rows alone (a
// partial index WHERE taken_at IS NULL), so the take goes straight to the oldest waiting
// row instead of walking every taken row before it. Any build may open a file that has
// it: SQLite keeps it up to date on every write, and no statement names it.
std::string media_queue_waiting_index_def();
// The statement the take runs (one parameter: taken_at), for tests of its plan.
std::string_view media_queue_take_statement();
// The statements that bring a version 1 table (id, task_data, created_at), or a version 2
// one (taken_at, output_path added), to the current columns, keeping its rows.
std::vector<std::string> media_queue_upgrade_from_1();
std::vector<std::string> media_queue_upgrade_from_2();

// The queue on one database. Copies are cheap and share the pool.
class MediaQueueStore {
 public:
  explicit MediaQueueStore(PoolHandle pool) : pool_(std::move(pool)) {}

  // Adds one task (its request written as JSON text) at the end of the queue.
  Status enqueue_media_task(std::string_view task_data) const;
  // Adds the tasks of one submission in list order, in one transaction: all or none.
  Status enqueue_media_tasks(std::span<const std::string> task_datas) const;

  // Takes the oldest readable waiting row: marks it taken and returns it; nothing when no
  // readable row waits. Unreadable rows met on the way are deleted and logged at Warn.
  Result<std::optional<TakenTask>> dequeue_media_task(const TaskDataReader& read) const;

  // Notes the output file the job of a taken row is about to create.
  Status record_output_path(std::int64_t id, std::string_view output_path) const;
  // Marks the taken rows of that task id cancelled (a running task's cancel); how many.
  Result<std::int64_t> mark_taken_media_tasks_cancelled(std::string_view task_id, const TaskDataReader& read) const;
  // Deletes one row, taken or not.
  Status delete_media_queue_row(std::int64_t id) const;

  // Start-up: the rows an earlier process left taken, oldest first.
  Result<std::vector<TakenRow>> list_taken_media_tasks() const;
  // Start-up: every taken row not marked cancelled waits again, ahead of the rows queued
  // after it (ids keep their order), its recorded output forgotten. How many.
  Result<std::int64_t> requeue_taken_media_tasks() const;

  // Waiting rows only, here and in the operations below.
  Result<std::int64_t> count_media_queue() const;
  // Rows whose task type equals `task_type` exactly (unreadable rows match nothing).
  Result<std::int64_t> count_media_queue_by_type(std::string_view task_type, const TaskDataReader& read) const;

  // With a type: deletes the waiting rows of that exact type and returns how many it
  // selected. Without: returns the waiting count taken just before deleting every waiting
  // row (unreadable ones included). With `stop_running` the running tasks (of that type, or all) are marked
  // cancelled first, in memory and then on their taken rows, before the waiting rows are
  // deleted; the marks stay if a later step fails.
  Result<std::int64_t> clear_media_queue_by_type(const std::optional<std::string>& task_type, bool stop_running,
                                                 const TaskDataReader& read, const RunningTaskControl& running) const;

  // Deletes every waiting row whose task id equals `task_id`; returns how many it selected.
  Result<std::int64_t> remove_media_queue_task(std::string_view task_id, const TaskDataReader& read) const;

 private:
  PoolHandle pool_;
};

}  // namespace nolu::storage
