// The values of the two history records of a task.
#include <gtest/gtest.h>

#include "queue/history.h"

namespace nolu::queue {
namespace {

TEST(History, DurationsHaveThreeDecimalsAndNeverGoBelowZero) {
  // The inputs 12.0625 and 12.1875 are exact in binary, so they are true ties and go to the even
  // digit: 12.062 down, 12.188 up. 1.0005 has no exact double, and the nearest one lies just below
  // the tie, hence 1.000. Negative zero must lose its sign, and NaN must give a plain zero because
  // the text is stored.
  const std::pair<double, const char*> cases[] = {
      {12.3456, "12.346"}, {125.9999, "126.000"}, {1.0005, "1.000"},   {7, "7.000"},        {0, "0.000"},
      {-2.5, "0.000"},     {-0.0, "0.000"},       {12.0625, "12.062"}, {12.1875, "12.188"}, {std::nan(""), "0.000"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_output_duration(seconds), text) << seconds;
}

// The status follows how the job ended, not what its text says: a failure whose text reads
// exactly like the cancellation's is still an error.
TEST(History, OnlyACancelledJobGivesCancelled) {
  EXPECT_EQ(finish_status(std::nullopt), "finished");
  EXPECT_EQ(finish_status(job::JobError::cancelled()), "cancelled");
  for (const char* other : {"Task cancelled", "task cancelled", "Task cancelled.", " Task cancelled", ""})
    EXPECT_EQ(finish_status(job::JobError(other)), "error") << other;
}

TEST(History, AFinishRowKeepsTheJobsTextForEitherEnd) {
  TaskFinishValues values{"{}",         "/o/a.mp3",   "t", "convert-to-audio", "audio", "/m/in.wav",
                          std::nullopt, std::nullopt, 42};
  // Both ends below carry identical text; only the way the JobError was built differs, so the
  // status cannot be derived from the message.
  values.error = job::JobError::cancelled();
  auto cancelled = finish_record(values, 50);
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_EQ(cancelled.error_message, "Task cancelled");
  values.error = job::JobError("Task cancelled");
  auto failed = finish_record(values, 50);
  EXPECT_EQ(failed.status, "error");
  EXPECT_EQ(failed.error_message, "Task cancelled");
}

TEST(History, StartRecordFallsBackToTheInputNameAndLeavesFiguresNull) {
  // The output path "/" has no file name to make a title from, so the input's name is used. The
  // single time given, 42, also fills finished_at until the end is recorded.
  auto record = start_record({"/", "/m/in.wav", "t", "convert-to-audio", "audio", "{}", 42});
  EXPECT_EQ(record.status, "processing");
  EXPECT_EQ(record.title, "in.wav");
  EXPECT_EQ(record.finished_at, 42);
  EXPECT_FALSE(record.output_size);
  EXPECT_FALSE(record.output_duration);
  EXPECT_FALSE(record.effective_params);
  EXPECT_EQ(record.output_path, "/");
}

TEST(History, FinishRecordTakesSizeAndDurationFromTheOutputMedia) {
  // The trailing slash matters: std::filesystem sees an empty file name in "/o/a/", yet the title
  // must still be "a".
  TaskFinishValues values{"{}", "/o/a/", "t", "convert-to-video", "video", "/m/in.mp4", std::nullopt, std::nullopt, 42};
  values.result = ipc::Json{{"output_media", {{"size", 1048576}, {"duration", 12.3456}, {"path", "/o/a.mp4"}}}};
  auto record = finish_record(values, 50);
  EXPECT_EQ(record.status, "finished");
  EXPECT_EQ(record.output_size, 1048576);
  EXPECT_EQ(record.output_duration, "12.346");
  EXPECT_EQ(record.title, "a");
  EXPECT_EQ(record.finished_at, 50);
  EXPECT_EQ(record.created_at, 42);
  // The whole result is kept as JSON with sorted keys and the unrounded 12.3456; only
  // output_duration is rounded.
  EXPECT_EQ(record.effective_params, R"({"output_media":{"duration":12.3456,"path":"/o/a.mp4","size":1048576}})");

  values.output_path = "/";
  // Figures of the wrong type, a fractional size and a duration given as text, count as absent:
  // they become 0 and "0", not null as in a start record.
  values.result = ipc::Json{{"output_media", {{"size", 1.5}, {"duration", "12"}}}};
  values.error = job::JobError("boom");
  record = finish_record(values, 50);
  EXPECT_EQ(record.status, "error");
  EXPECT_EQ(record.output_size, 0);
  EXPECT_EQ(record.output_duration, "0");
  EXPECT_FALSE(record.title);  // no fallback to the input at the end

  // Without a result the parameters are null, but the duration is still "0".
  values.result.reset();
  record = finish_record(values, 50);
  EXPECT_FALSE(record.effective_params);
  EXPECT_EQ(record.output_duration, "0");
}

}  // namespace
}  // namespace nolu::queue
