/*
 * Turns a task's values into history rows and stores them, trying again while the database
 * refuses. The record builders touch no database; the recorder's methods wrap each write in a
 * closure and hand it to the retry helper. The finish row is built whole from its own values, not
 * patched from the start row, so both sets of values must carry the same id, types, paths and
 * creation time.
 */
#include "queue/history.h"

#include <algorithm>
#include <charconv>

#include "base/clock.h"
#include "base/log.h"
#include "media/files/path_text.h"
#include "storage/stores.h"

namespace nolu::queue {
namespace {

struct OutputFigures {
  std::int64_t size = 0;
  std::string duration = "0";
};

// Reads the figures leniently: a missing or wrongly typed part leaves its default, so a failed
// job's result without "output_media" gives size 0 and duration "0".
OutputFigures output_figures(const std::optional<ipc::Json>& result) {
  OutputFigures figures;
  if (!result || !result->is_object()) return figures;
  auto media = result->find("output_media");
  if (media == result->end() || !media->is_object()) return figures;
  if (auto size = media->find("size"); size != media->end()) {
    // The unsigned test comes first because is_number_integer is true for unsigned numbers too; a
    // fractional size matches neither and stays 0.
    if (size->is_number_unsigned()) figures.size = static_cast<std::int64_t>(size->get<std::uint64_t>());
    else if (size->is_number_integer()) figures.size = size->get<std::int64_t>();
  }
  if (auto duration = media->find("duration"); duration != media->end() && duration->is_number())
    figures.duration = format_output_duration(duration->get<double>());
  return figures;
}

}  // namespace

std::string_view finish_status(const std::optional<job::JobError>& error) {
  if (!error) return "finished";
  return error->is_cancelled() ? "cancelled" : "error";
}

std::string format_output_duration(double seconds) {
  // std::max(-0.0, 0.0) keeps -0.0, which would print "-0.000".
  if (!(seconds > 0)) seconds = 0.0;
  // As printf's "%.3f" in the C locale (exact, ties to even), whatever locale GTK has set.
  char buffer[400];  // room for the largest double in fixed notation
  // The largest double has 309 digits before the point, so with the point and three decimals it
  // needs 313 characters. to_chars writes no terminator, hence the string is built from the range:
  // 1.23456 gives "1.235".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

storage::TaskHistoryRecord start_record(const TaskStartValues& values) {
  storage::TaskHistoryRecord record;
  record.id = values.id;
  record.task_type = values.task_type;
  record.media_type = values.media_type;
  record.status = "processing";
  record.input_path = values.input_path;
  record.output_path = values.output_path;
  // The output's name is preferred; the input's name stands in when the output path yields none.
  record.title = media::PathText(values.output_path).file_name();
  if (!record.title) record.title = media::PathText(values.input_path).file_name();
  record.created_at = values.created_at;
  // A running task ranks by its start time when the history is trimmed.
  record.finished_at = values.created_at;
  record.task_data = values.task_data;
  return record;
}

storage::TaskHistoryRecord finish_record(const TaskFinishValues& values, std::int64_t finished_at) {
  storage::TaskHistoryRecord record;
  record.id = values.id;
  record.task_type = values.task_type;
  record.media_type = values.media_type;
  record.status = std::string(finish_status(values.error));
  record.input_path = values.input_path;
  record.output_path = values.output_path;
  OutputFigures figures = output_figures(values.result);
  record.output_size = figures.size;
  record.output_duration = figures.duration;
  record.title = media::PathText(values.output_path).file_name();
  record.created_at = values.created_at;
  record.finished_at = finished_at;
  if (values.error) record.error_message = values.error->text();
  record.task_data = values.task_data;
  // Holds the whole result, not only its media details, and is filled on failure too when the job
  // left a record.
  if (values.result) record.effective_params = ipc::write_json(*values.result);
  return record;
}

bool TaskHistoryRecorder::save_task_start(const TaskStartValues& values, const RetryHooks& hooks) const {
  // Built once, outside the retried step, since nothing in it depends on when the write succeeds.
  const storage::TaskHistoryRecord record = start_record(values);
  return retry_.until_stored(
      [&]() -> Status {
        // Fetched inside the closure, so failing to get the stores counts as a failed try like a
        // failed write.
        NOLU_ASSIGN_OR_RETURN(auto stores, database_->stores());
        return stores->task_history.save_task_history(record);
      },
      "Failed to save task history start: ", hooks);
}

bool TaskHistoryRecorder::save_task_finish(const TaskFinishValues& values, std::int64_t queue_row_id,
                                           const RetryHooks& hooks) const {
  return retry_.until_stored(
      [&]() -> Status {
        NOLU_ASSIGN_OR_RETURN(auto stores, database_->stores());
        // Built anew at each try, so a write that succeeds late carries the late time; a negative
        // clock reading is stored as 0.
        return stores->task_history.save_task_finish(finish_record(values, std::max<std::int64_t>(0, clock::now_ms())),
                                                     queue_row_id);
      },
      "Failed to save task history: ", hooks);
}

bool TaskHistoryRecorder::record_output_path(std::int64_t queue_row_id, const std::string& output_path,
                                             const RetryHooks& hooks) const {
  // The closure refers to the caller's arguments, so it must run only during this call. It writes
  // to the queue row, not to the history.
  return retry_.until_stored(
      [&]() -> Status {
        NOLU_ASSIGN_OR_RETURN(auto stores, database_->stores());
        return stores->media_queue.record_output_path(queue_row_id, output_path);
      },
      "Failed to note the task's output: ", hooks);
}

}  // namespace nolu::queue
