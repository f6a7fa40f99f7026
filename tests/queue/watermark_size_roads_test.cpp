// The watermark request as the page builds it, run through the queue's real jobs on a picture
// and on a video of the same width: the image mark comes out as the same share of the width
// on both, as the preview shows it; and on animated pictures, which keep every frame or fail.
#include <gtest/gtest.h>

#include "base/process.h"
#include "imaging/decode.h"
#include "queue/job_runners.h"
#include "queue_fixture.h"

namespace nolu::queue::testing {
namespace {

namespace fs = std::filesystem;

// The widest run of bright pixels on any row: the white mark on a black picture.
std::uint32_t mark_width(const fs::path& picture_path) {
  auto decoded = imaging::decode_file_by_extension(picture_path.string());
  EXPECT_TRUE(decoded.ok()) << decoded.error();
  if (!decoded.ok()) return 0;
  const imaging::Picture& picture = *decoded;
  std::uint32_t widest = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    std::uint32_t run = 0;
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      run = imaging::pixel_rgba8(picture, x, y).g > 128 ? run + 1 : 0;
      widest = std::max(widest, run);
    }
  }
  return widest;
}

// The watermark of the page's image mode at size 20 and the centre position
// (ui/src/watermark/records.ts, imageWatermarkRecord and positionPatch).
ipc::Json page_watermark(const fs::path& mark) {
  return {{"image",
           {{"path", mark.string()},
            {"rotation", 0},
            {"scale", 0.2},
            {"opacity", 1},
            {"x", "(W-w)/2"},
            {"y", "(H-h)/2"},
            {"anchor", "c"},
            {"offset_x", 0},
            {"offset_y", 0},
            {"offset_unit", "px"},
            {"size_mode", "video_width_ratio"},
            {"size_value", 20}}}};
}

// The page's text watermark at its default settings (ui/src/watermark/records.ts,
// textWatermarkRecord of defaultWatermarkConfig).
ipc::Json page_text_watermark() {
  return {{"text",
           {{"content", "Watermark"},
            {"rotation", 0},
            {"font_size", 24},
            {"color", "#FFFFFF"},
            {"opacity", 0.5},
            {"x", "(W-w)/2"},
            {"y", "(H-h)/2"},
            {"anchor", "c"},
            {"offset_x", 0},
            {"offset_y", 0},
            {"offset_unit", "px"}}}};
}

class WatermarkRoads : public QueueTest {
 protected:
  fs::path made(const std::string& name, const std::vector<std::string>& args) {
    const fs::path path = dir_ / name;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path.string());
    auto run = process::run(argv);
    EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->err : run.error());
    return path;
  }

  // Runs the task to its end through the queue's real jobs.
  void run_task(const std::string& id, const fs::path& input, const std::string& file_type, const std::string& format,
                const fs::path& output, const ipc::Json& watermark) {
    const ipc::Json request = {{"type", "watermark"},
                               {"args",
                                {{"task_id", id},
                                 {"input_path", input.string()},
                                 {"input_file_type", file_type},
                                 {"format", format},
                                 {"output_path", output.string()},
                                 {"watermark", watermark}}}};
    auto queue = MediaTaskQueue::create(database_, real_job_runners(imaging::MemoryBudget::shared()), {});
    ASSERT_TRUE(submit(*queue, {request_from(ipc::write_json(request))}).ok());
    queue->wait_until_idle();
  }

  void run_watermark(const std::string& id, const fs::path& input, const std::string& file_type,
                     const std::string& format, const fs::path& output, const fs::path& mark) {
    run_task(id, input, file_type, format, output, page_watermark(mark));
    ASSERT_EQ(events_of(id, "complete").size(), 1u) << history_of(id)->error_message.value_or("");
  }
};

TEST_F(WatermarkRoads, TwentyPercentIsAFifthOfTheWidthOnAPictureAndOnAVideoFrame) {
  const fs::path mark = made("logo.png", {"-i", "color=white:s=100x50", "-frames:v", "1"});
  const fs::path picture = made("photo.png", {"-i", "color=black:s=1000x500", "-frames:v", "1"});
  const fs::path video = made("clip.mp4", {"-i", "color=black:s=1000x500:r=10:d=0.3", "-pix_fmt", "yuv420p"});

  run_watermark("wp", picture, "image", "png", dir_ / "photo_watermarked.png", mark);
  EXPECT_NEAR(mark_width(dir_ / "photo_watermarked.png"), 200, 2);

  run_watermark("wv", video, "video", "mp4", dir_ / "clip_watermarked.mp4", mark);
  const fs::path frame =
      made("frame.png", {"-i", "movie=" + (dir_ / "clip_watermarked.mp4").string(), "-frames:v", "1"});
  EXPECT_NEAR(mark_width(frame), 200, 2);
}

// Animated pictures as the page sends them (the input's extension as the format, the
// output beside it with "_watermarked"): an animated WebP, which no still job can keep
// whole, fails by name and leaves nothing; an animated PNG asked as "apng" comes back as an
// APNG of every frame, not as one JPEG frame.
TEST_F(WatermarkRoads, AnimatedPicturesKeepEveryFrameOrFailByName) {
  const std::vector<std::string> animation = {"-i", "testsrc2=size=64x48:rate=10:duration=0.5"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> args = animation;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  const fs::path webp = made("anim.webp", with({"-c:v", "libwebp_anim", "-lossless", "1", "-loop", "0"}));
  const fs::path apng = made("anim.apng", with({"-plays", "0", "-f", "apng"}));

  run_task("ww", webp, "image", "webp", dir_ / "anim_watermarked.webp", page_text_watermark());
  EXPECT_TRUE(events_of("ww", "complete").empty());
  const auto failed = events_of("ww", "error");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].error_message.get<std::string>().starts_with("源图片是 5 帧的动画")) << failed[0].error_message;
  EXPECT_FALSE(fs::exists(dir_ / "anim_watermarked.webp"));

  run_task("wa", apng, "image", "apng", dir_ / "anim_watermarked.apng", page_text_watermark());
  const auto done = events_of("wa", "complete");
  ASSERT_FALSE(done.empty()) << history_of("wa")->error_message.value_or("");
  const fs::path written = done.back().output_path.get<std::string>();
  auto probed = process::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                              "stream=codec_name,nb_read_packets", "-of", "csv=p=0", written.string()});
  ASSERT_TRUE(probed.ok());
  EXPECT_EQ(probed->out, "apng,5\n") << written;
}

}  // namespace
}  // namespace nolu::queue::testing
