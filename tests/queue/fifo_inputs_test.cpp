// Files that would block an open for good (a FIFO as a video watermark's font or as the
// input) reach the queue's real jobs: the task fails at once and no row stays "processing".
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/process.h"
#include "queue/job_runners.h"
#include "queue_fixture.h"

namespace nolu::queue::testing {
namespace {

namespace fs = std::filesystem;

class FifoInputs : public QueueTest {
 protected:
  fs::path clip() {
    const fs::path path = dir_ / "clip.mp4";
    auto run =
        process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=1",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()});
    EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->err : run.error());
    return path;
  }
  fs::path fifo(const std::string& name) {
    const fs::path path = dir_ / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  // Runs one watermark task through the real jobs; its stored row once the queue is idle.
  HistoryRow run_watermark(const std::string& id, const fs::path& input, const ipc::Json& watermark) {
    const ipc::Json request = {{"type", "watermark"},
                               {"args",
                                {{"task_id", id},
                                 {"input_path", input.string()},
                                 {"input_file_type", "video"},
                                 {"format", "mp4"},
                                 {"output_path", (dir_ / (id + ".mp4")).string()},
                                 {"watermark", watermark}}}};
    auto queue = MediaTaskQueue::create(database_, real_job_runners(imaging::MemoryBudget::shared()), {});
    EXPECT_TRUE(submit(*queue, {request_from(ipc::write_json(request))}).ok());
    queue->wait_until_idle();
    auto row = history_of(id);
    EXPECT_TRUE(row.has_value()) << id;
    return row.value_or(HistoryRow{});
  }
};

ipc::Json text_watermark(const fs::path& font) {
  return {{"text",
           {{"content", "Nolu"},
            {"font_path", font.string()},
            {"font_size", 16},
            {"color", "#FFFFFF"},
            {"opacity", 1},
            {"x", "10"},
            {"y", "10"}}}};
}

TEST_F(FifoInputs, AFifoAsTheFontOrTheInputFailsTheTaskAndNoRowStaysProcessing) {
  const fs::path video = clip();
  const HistoryRow font_row = run_watermark("fifo-font", video, text_watermark(fifo("font.ttf")));
  EXPECT_EQ(font_row.status, "error");
  EXPECT_NE(font_row.error_message.value_or("").find("Not a regular file"), std::string::npos)
      << font_row.error_message.value_or("");

  const HistoryRow input_row = run_watermark("fifo-input", fifo("input.mp4"), text_watermark(video));
  EXPECT_EQ(input_row.status, "error");
  for (const HistoryRow& row : history()) EXPECT_NE(row.status, "processing") << row.id;
}

}  // namespace
}  // namespace nolu::queue::testing
