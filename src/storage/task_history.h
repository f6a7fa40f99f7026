// The task history: table "task_history", one row per queued media task, written when the
// task starts (status "processing") and again, whole, when it ends ("finished",
// "cancelled" or "error"). After every write the table is cut back to the 2,000 rows with
// the latest finished_at. Two list queries serve the history page and the "My Files"
// page. Output files on disk are never touched here.
//
// The list entries are the records the history commands answer (ipc/result_records.h),
// filled by column name.
//
// Threads: every operation is blocking and thread-safe and runs its statements on the
// store's pool, from any worker thread. The start write and the finishing write of one
// task may race: a start write never replaces a row that has already ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ipc/result_records.h"
#include "storage/pool.h"

namespace nolu::storage {

inline constexpr std::string_view kTaskHistorySchemaKey = "task_history";
inline constexpr std::int32_t kTaskHistorySchemaVersion = 3;
inline constexpr int kTaskHistoryLimit = 2000;
inline constexpr std::int64_t kStaleTaskAgeMs = 7'200'000;

// One row, fields in column order. The caller owns it; save_task_history only reads it.
struct TaskHistoryRecord {
  std::string id;
  std::string task_type;
  std::string media_type;
  std::string status;
  std::string input_path;
  std::optional<std::string> output_path;
  std::optional<std::int64_t> output_size;
  std::optional<std::string> output_duration;
  std::optional<std::int64_t> duration;
  std::optional<std::string> title;
  std::optional<std::string> thumbnail;
  std::int64_t created_at = 0;
  std::int64_t finished_at = 0;
  std::optional<std::string> error_message;
  std::string task_data;
  std::optional<std::string> effective_params;
};

// A history list entry: the thirteen columns the history page shows.
using TaskHistoryItem = ipc::TaskHistoryItem;
// A "My Files" entry: the history item plus is_favorite, always false.
using MyFileItem = ipc::MyFileItem;

struct TaskHistoryQuery {
  std::uint32_t limit = 50;
  std::uint32_t offset = 0;
  std::optional<std::string> task_type;
  std::optional<std::string> keyword;
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_order;
};

struct MyFilesQuery {
  std::uint32_t limit = 50;
  std::uint32_t offset = 0;
  std::optional<std::string> keyword;
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_order;
  std::optional<std::string> media_type;
};

// CREATE TABLE IF NOT EXISTS "task_history" (...), sixteen columns.
std::string task_history_table_def();

// The indexes the listings (newest first, My Files' finished rows) and the 2,000-row trim
// use, each created only when missing. They raise no schema version: an older build reads
// and writes the table as before, and SQLite keeps the indexes up to date for it.
Status ensure_task_history_indexes(Pool& pool);

// The history on one database. Copies are cheap and share the pool.
class TaskHistoryStore {
 public:
  explicit TaskHistoryStore(PoolHandle pool) : pool_(std::move(pool)) {}

  // Upserts the whole row (every column but id replaced), then trims to the 2,000 rows
  // with the latest finished_at. A "processing" record never replaces a row that has ended.
  Status save_task_history(const TaskHistoryRecord& record) const;
  // The same, and in the same transaction the task's row leaves the media queue: a task
  // is either still queued or has its finish row, whenever the process stops.
  Status save_task_finish(const TaskHistoryRecord& record, std::int64_t queue_row_id) const;
  // The whole row of a task id, if there is one.
  Result<std::optional<TaskHistoryRecord>> find_task_history(std::string_view id) const;

  Result<std::vector<TaskHistoryItem>> list_task_history(const TaskHistoryQuery& query) const;
  Result<std::vector<MyFileItem>> list_my_files(const MyFilesQuery& query) const;

  Status delete_task_history_row(std::string_view id) const;
  // Without a type every row; with one, the rows of exactly that type.
  Status clear_task_history_rows(const std::optional<std::string>& task_type) const;

  // Marks rows still "processing" or "idle" and created more than max_age_ms ago as "error"
  // with "Task interrupted" and finished_at = now; returns the number of rows changed.
  // A row whose task still has a taken media queue row is left alone: the queue re-runs it.
  Result<std::uint64_t> mark_stale_tasks_interrupted(std::int64_t max_age_ms) const;

 private:
  PoolHandle pool_;
};

}  // namespace nolu::storage
