// The task history: table "task_history", one row per queued media task, written when the
// task starts (status "processing") and again, whole, when it ends ("finished",
// "cancelled" or "error"). After every write the table is cut back to the 2,000 rows with
// the latest finished_at. Two list queries serve the history page and the "My Files"
// page. Output files on disk are never touched here.
//
// Threads: every operation is blocking and thread-safe and runs its statements on the pool
// from get_pool(), from any worker thread. The start write and the finishing write of one
// task may race: a start write never replaces a row that has already ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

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

// A history list entry: duration and effective_params absent, task_data empty.
using TaskHistoryItem = TaskHistoryRecord;

// A "My Files" entry: the history item's fields plus is_favorite, always false.
struct MyFileItem {
  TaskHistoryItem item;
  bool is_favorite = false;
};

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

// Upserts the whole row (every column but id replaced), then trims to the 2,000 rows with
// the latest finished_at. A "processing" record never replaces a row that has ended.
Status save_task_history(const TaskHistoryRecord& record);

Result<std::vector<TaskHistoryItem>> list_task_history(const TaskHistoryQuery& query);
Result<std::vector<MyFileItem>> list_my_files(const MyFilesQuery& query);

Status delete_task_history_row(std::string_view id);
// Without a type every row; with one, the rows of exactly that type.
Status clear_task_history_rows(const std::optional<std::string>& task_type);

// Marks rows still "processing" or "idle" and created more than max_age_ms ago as "error"
// with "Task interrupted" and finished_at = now; returns the number of rows changed.
Result<std::uint64_t> mark_stale_tasks_interrupted(std::int64_t max_age_ms);

}  // namespace nolu::storage
