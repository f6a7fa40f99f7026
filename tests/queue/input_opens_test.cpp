// A queued audio conversion opens its input once and reads its stream information once:
// the duration (its metadata value and the end of the last packet) comes from the job's
// own open, which is then rewound for the conversion.
#include <gtest/gtest.h>

#include "base/process.h"
#include "media/files/media_io.h"
#include "queue/job_runners.h"
#include "queue_fixture.h"

namespace nolu::queue::testing {
namespace {

namespace fs = std::filesystem;

class QueuedTaskOpens : public QueueTest {};

// Each road's opens of its files through FFmpeg per queued task: `opens` counts the
// input's open, plus the written file's when the job reads the result's details from it
// (a stream copy and the animation road do).
TEST_F(QueuedTaskOpens, EachTaskOpensAndProbesItsInputOnce) {
  struct Case {
    const char* name;
    const char* type;
    fs::path input;
    const char* format;
    std::uint64_t opens;
    double seconds;  // the output's length; 0: a still picture
  };
  const std::vector<Case> cases = {
      {"wav to mp3", "convert-to-audio", nolu::testing::sine_wav(44100, 2, 1.0), "mp3", 1, 1.0},
      {"mp3 to wav", "convert-to-audio",
       nolu::testing::media_fixture("opens.mp3", {"-f", "lavfi", "-i", "sine=d=2", "-c:a", "libmp3lame"}), "wav", 1,
       2.0},
      {"mp4's AAC copied into m4a", "convert-to-audio", nolu::testing::h264_aac_mp4(), "m4a", 2, 1.0},
      {"mp4 to mkv", "convert-to-video", nolu::testing::h264_aac_mp4(), "mkv", 1, 1.0},
      {"mp4 to gif", "convert-to-animated-image", nolu::testing::h264_aac_mp4(), "gif", 2, 1.0},
  };
  auto queue = MediaTaskQueue::create(database_, real_job_runners(imaging::MemoryBudget::shared()), {});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "opens-" + std::to_string(n++);
    const fs::path output = dir_ / (id + "." + c.format);
    const ipc::Json request = {
        {"type", c.type},
        {"args",
         {{"task_id", id}, {"input_path", c.input.string()}, {"output_path", output.string()}, {"format", c.format}}}};
    const media::InputOpenCounts before = media::input_open_counts();
    ASSERT_TRUE(submit(*queue, {request_from(ipc::write_json(request))}).ok());
    queue->wait_until_idle();
    const media::InputOpenCounts after = media::input_open_counts();
    ASSERT_EQ(events_of(id, "complete").size(), 1u) << history_of(id)->error_message.value_or("");
    EXPECT_EQ(after.opens - before.opens, c.opens);
    EXPECT_EQ(after.stream_info_reads - before.stream_info_reads, c.opens);
    // The rewound input is converted whole: the output lasts as long as the input.
    auto probed =
        process::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", output.string()});
    ASSERT_TRUE(probed.ok() && probed->exit_code == 0);
    EXPECT_NEAR(std::stod(probed->out), c.seconds, 0.06) << probed->out;
  }
}

}  // namespace
}  // namespace nolu::queue::testing
