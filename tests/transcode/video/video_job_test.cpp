// The video job's steps: both jobs' rules are called in one order, the first failure ends
// the job with the rules' own text, and nothing after it runs.
#include "transcode/video/video_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/encode/output_sink.h"
#include "support/test_env.h"

namespace nolu::transcode {
namespace {

// Records each step and fails the one named `failing` (none: every step succeeds).
class RecordingRules final : public VideoJobRules {
 public:
  // An empty `failing` equals no step's name, so it selects the run in which nothing fails.
  explicit RecordingRules(std::string failing) : failing_(std::move(failing)) {}

  // Not recorded as a step: `steps` holds only the calls that do the job's work.
  const char* output_failure() const override { return "无法打开输出: "; }
  job::JobStatus plan() override { return step("plan"); }
  job::JobStatus set_up_streams(AVFormatContext*) override { return step("set_up_streams"); }
  job::JobStatus write_header(media::OutputSink&) override { return step("write_header"); }
  job::JobStatus start_writing(media::OutputSink&) override { return step("start_writing"); }
  job::JobStatus run_packet_loop(media::OutputSink&) override { return step("run_packet_loop"); }
  job::JobStatus flush(media::OutputSink&) override { return step("flush"); }
  job::JobResult<ipc::MediaDetails> finish(media::OutputSink&, media::OutputFormatPtr output) override {
    NOLU_TRY(step("finish"));
    // Noted only after the step itself succeeded, and only if the job handed over an output that
    // is not null.
    if (output) steps.push_back("output open");
    return ipc::MediaDetails{};
  }

  std::vector<std::string> steps;

 private:
  // The name is recorded before the check, so a failing step is itself the last entry in `steps`.
  job::JobStatus step(const std::string& name) {
    steps.push_back(name);
    if (name == failing_) return err(name + " failed");
    return {};
  }

  std::string failing_;
};

TEST(VideoJob, RunsTheStepsInOrderAndStopsAtTheFirstFailure) {
  const std::vector<std::string> all{"plan",  "set_up_streams", "write_header", "start_writing", "run_packet_loop",
                                     "flush", "finish"};
  nolu::testing::TempDir dir;
  const std::string path = (dir / "out.mkv").string();
  // One round more than there are steps: 0 to 6 fail each of the seven in turn, and 7 leaves the
  // name empty for the run that succeeds.
  for (std::size_t failing = 0; failing <= all.size(); ++failing) {
    const std::string name = failing < all.size() ? all[failing] : "";
    // Fresh rules for each round, so that `steps` starts empty.
    RecordingRules rules(name);
    const auto result = run_video_job(rules, path);
    // The failing step counts among those expected: failing = 2 gives the first three names, up to
    // write_header. In the last round min(8, 7) keeps the range inside `all`.
    std::vector<std::string> expected(all.begin(), all.begin() + static_cast<long>(std::min(failing + 1, all.size())));
    if (name.empty()) {
      expected.push_back("output open");
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << name;
      EXPECT_EQ(result.error().text(), name + " failed");
    }
    EXPECT_EQ(rules.steps, expected) << "failing " << (name.empty() ? "none" : name);
  }
}

TEST(VideoJob, AnOutputThatWillNotOpenFailsWithTheRulesText) {
  nolu::testing::TempDir dir;
  RecordingRules rules("");
  // The folder is never created, so the output cannot be opened; the empty `steps` below shows
  // that not even plan ran.
  const auto result = run_video_job(rules, (dir / "no-such-folder" / "out.mkv").string());
  ASSERT_FALSE(result.ok());
  // rfind from position 0 matches only at the start, so the reason after the prefix is left open.
  EXPECT_EQ(result.error().text().rfind("无法打开输出: ", 0), 0u) << result.error();
  EXPECT_TRUE(rules.steps.empty());
}

}  // namespace
}  // namespace nolu::transcode
