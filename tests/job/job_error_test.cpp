// A job's error says how the job ended: its kind decides, its text is only shown.
#include <gtest/gtest.h>

#include <sstream>

#include "job/job_error.h"
#include "job/media_open.h"
#include "support/test_env.h"

namespace nolu::job {
namespace {

TEST(JobError, ACancellationIsToldByItsKindNotByItsText) {
  const JobError cancelled = JobError::cancelled();
  EXPECT_TRUE(cancelled.is_cancelled());
  EXPECT_EQ(cancelled.kind(), JobError::Kind::Cancelled);
  EXPECT_EQ(cancelled.text(), "Task cancelled");
  // Built from the very text a cancellation carries, yet it counts as a failure.
  const JobError lookalike("Task cancelled");
  EXPECT_FALSE(lookalike.is_cancelled());
  EXPECT_EQ(lookalike.kind(), JobError::Kind::Failed);
  EXPECT_EQ(lookalike.text(), cancelled.text());
}

TEST(JobError, APrefixGoesBeforeAFailureOnly) {
  EXPECT_EQ(JobError("decoder gone").prefixed("Video process failed: ").text(), "Video process failed: decoder gone");
  // A cancellation passes through prefixed() with its kind and text unchanged.
  const JobError stopped = JobError::cancelled().prefixed("Video process failed: ");
  EXPECT_TRUE(stopped.is_cancelled());
  EXPECT_EQ(stopped.text(), "Task cancelled");
}

TEST(JobError, TextErrorsBecomeFailuresOnTheirWayUp) {
  auto step = []() -> Status { return err("Write header failed"); };
  auto job = [&]() -> JobStatus {
    // On failure NOLU_TRY leaves the lambda early, and the text error of Status turns into a
    // JobError of kind Failed on the way out; the empty return below is the success path.
    NOLU_TRY(step());
    return {};
  };
  const JobStatus ended = job();
  ASSERT_FALSE(ended.ok());
  EXPECT_FALSE(ended.error().is_cancelled());
  EXPECT_EQ(ended.error().text(), "Write header failed");
  // The same cancellation converts into a result that would otherwise hold a value.
  const JobResult<int> cancelled = cancelled_error();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().is_cancelled());
  std::ostringstream shown;
  // Streaming marks a cancellation with "(cancelled)" and shows a failure as its bare text.
  shown << cancelled.error() << " / " << JobError("boom");
  EXPECT_EQ(shown.str(), "(cancelled) Task cancelled / boom");
}

TEST(JobInput, AnOpenCutShortByTheJobsCancelIsACancellation) {
  nolu::testing::TempDir dir;
  const std::string missing = (dir / "none.mp4").string();
  // No cancel check is set here, so the missing file is what ends the open, and the error is the
  // given prefix followed by the system's wording.
  JobEvents running;
  auto failed = open_job_input(missing, running, "无法打开输入文件: ");
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error().is_cancelled());
  EXPECT_EQ(failed.error().text(), "无法打开输入文件: No such file or directory");

  JobEvents stopped;
  stopped.cancelled = [] { return true; };
  // The file exists and is playable, so the cancel check, true from the first time it is asked, is
  // what stops the open. The prefix is then left off.
  auto cancelled = open_job_input(nolu::testing::h264_aac_mp4().string(), stopped, "无法打开输入文件: ");
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().is_cancelled());
  EXPECT_EQ(cancelled.error().text(), "Task cancelled");
}

}  // namespace
}  // namespace nolu::job
