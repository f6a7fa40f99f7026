// The picture roads of the image jobs that decode beside their main picture, or before
// they know its size: each asks the memory budget for what it decodes before it decodes
// it. A picture whose header alone passes the budget is refused in the budget's words (a
// road that decoded first would fail in the decoder's, on these files that hold no
// pixels), and a picture that fits waits for room instead of being refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "imaging/animation_frames.h"
#include "imaging/convert_image.h"
#include "imaging/image_fixtures.h"
#include "imaging/memory_budget.h"
#include "imaging/video_frames.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace nolu::imaging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nolu::testing::wait_until;

ipc::WatermarkConfig image_mark(const fs::path& picture) {
  return ipc::WatermarkConfig{std::nullopt, testing::image_watermark_part(picture)};
}

// Runs `road` while another job holds the whole budget: the road's ask queues (it waits, it
// is not refused) and goes on once that job gives the budget back. The road's answer.
std::string run_after_waiting(MemoryBudget& memory, const std::function<std::string()>& road) {
  std::optional<job::JobResult<MemoryBudget::Lease>> other_job(memory.take(memory.capacity(), {1, 1}, {}));
  std::optional<std::string> outcome;
  std::thread runner([&] { outcome = road(); });
  EXPECT_TRUE(wait_until([&] { return memory.waiting() == 1; }, 30s));
  other_job.reset();
  runner.join();
  return *outcome;
}

template <class Value>
std::string error_of(const Result<Value>& result) {
  return result.ok() ? std::string() : result.error();
}
template <class Value>
std::string error_of(const job::JobResult<Value>& result) {
  return result.ok() ? std::string() : result.error().text();
}

// One road: run on `picture` (the still picture it decodes) with the budget, it answers
// the error text (empty on success); `refusal` is its text for a picture that cannot fit.
struct Road {
  const char* name;
  std::string_view refusal;
  std::function<std::string(MemoryBudget& memory, const fs::path& picture)> run;
};

const std::vector<Road>& roads() {
  static const std::vector<Road> kRoads = {
      {"an animation's still frame", kFrameMemoryExceeded,
       [](MemoryBudget& memory, const fs::path& picture) {
         return error_of(read_animation_frames(picture.string(), 100, FrameBudget(memory)));
       }},
      {"an image watermark on an animation's frames", "图片过大，超出可用内存: 2000x2000",
       [](MemoryBudget& memory, const fs::path& picture) {
         ipc::ImageConversionParams params;
         params.input_path = testing::animated_gif().string();
         params.watermark = image_mark(picture);
         return error_of(load_image_frames_for_animation({}, params, FrameBudget(memory)));
       }},
      {"an image watermark on a video's frames", "图片过大，超出可用内存: 2000x2000",
       [](MemoryBudget& memory, const fs::path& picture) {
         ipc::GifConversionArgs args;
         args.input_path = testing::clip_mp4().string();
         args.width = 32;
         args.watermark = image_mark(picture);
         return error_of(decode_video_frames({}, args, FrameBudget(memory)));
       }},
  };
  return kRoads;
}

TEST(DecodeLease, EachRoadRefusesAPictureThatCannotFitBeforeDecodingIt) {
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    nolu::testing::TempDir dir;
    MemoryBudget memory(4ull << 20);
    const fs::path declared = testing::png_declaring(dir.path(), 2000, 2000);  // 32 MB with its RGBA copy
    EXPECT_EQ(road.run(memory, declared), road.refusal);
    EXPECT_EQ(memory.in_use(), 0u);
  }
}

TEST(DecodeLease, EachRoadWaitsForRoomItCouldHaveAndThenDecodes) {
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    MemoryBudget memory(64ull << 20);
    EXPECT_EQ(run_after_waiting(memory, [&] { return road.run(memory, testing::alpha_png()); }), "");
    EXPECT_EQ(memory.in_use(), 0u);
  }
}

// A video's cover frame is decoded whole before it is sized down: its lease is priced from
// the decoder's size, not from the small picture the conversion then works on; before it,
// the open's stream probe asks for the picture it decodes.
TEST(DecodeLease, AVideoCoverIsLeasedAtItsDecodedSizeBeforeItIsDecoded) {
  nolu::testing::TempDir dir;
  ipc::ImageConversionParams params;
  params.input_path = testing::clip_mp4().string();
  params.output_path = (dir / "cover.png").string();
  params.format = "png";
  ImageConversionServices services;
  // The stream probe's pictures of 320x240 (1.8 MB while their layout is not known) fit; the
  // decode with its whole-size RGB copies and the 960x720 picture it is sized to do not.
  MemoryBudget small(5ull << 19);
  services.memory = &small;
  params.width = 1280;
  EXPECT_EQ(error_of(convert_image(params, {}, services)), "图片过大，超出可用内存: 320x240");
  MemoryBudget smaller(1ull << 20);  // not even the stream probe's fit
  services.memory = &smaller;
  EXPECT_EQ(error_of(convert_image(params, {}, services)), "无法打开输入文件: 图片过大，超出可用内存: 320x240");
  params.width = 32;

  MemoryBudget memory(64ull << 20);
  services.memory = &memory;
  EXPECT_EQ(run_after_waiting(memory, [&] { return error_of(convert_image(params, {}, services)); }), "");
  EXPECT_EQ(memory.in_use(), 0u);
}

// An animated PNG is decoded by FFmpeg, whose decoder keeps pictures of the canvas beside
// the frames it hands out, and whose stream probe decodes one first: both join the frame
// list's account before they are decoded, so a budget that holds the frames alone refuses.
TEST(DecodeLease, AnAnimatedPngsDecoderIsCountedBesideItsFrames) {
  MemoryBudget roomy(64ull << 20);
  const FrameBudget list(roomy);
  auto read = read_animation_frames(testing::animated_apng().string(), 100, list);
  ASSERT_TRUE(read.ok()) << read.error();
  const std::uint64_t frames = read->size() * std::uint64_t{read->front().image.width} * read->front().image.height * 4;
  EXPECT_GT(list.held(), frames);

  MemoryBudget just_the_frames(frames);
  auto refused = read_animation_frames(testing::animated_apng().string(), 100, FrameBudget(just_the_frames));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find(kFrameMemoryExceeded), std::string::npos) << refused.error();
  EXPECT_EQ(just_the_frames.in_use(), 0u);
}

}  // namespace
}  // namespace nolu::imaging
