// A FIFO (or any file that is not a regular one) named as a picture job's input, as its
// watermark image or as its watermark font never holds the task: opening it cannot wait
// for a writer, and the job ends at once in its own words (or, for a font, with the
// fallback face).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "imaging/animated_jobs.h"
#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Runs `job` on a thread of its own; when it has not returned after a long bound it is
// released by a writer opening the FIFO (a blocked open returns then), and the case fails.
template <class Job>
auto ended_without_a_writer(const fs::path& fifo, Job job) {
  std::packaged_task<decltype(job())()> task(std::move(job));
  auto result = task.get_future();
  std::thread runner(std::move(task));
  const bool ended = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) {
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    if (writer >= 0) ::close(writer);
  }
  runner.join();
  EXPECT_TRUE(ended) << "the job waited on the FIFO";
  return result.get();
}

class FifoInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); }
  nolu::testing::TempHome home;
  nolu::testing::TempDir out;
  fs::path fifo = out / "input.png";
};

TEST_F(FifoInputTest, EveryPictureJobRefusesAFifoInput) {
  ipc::ImageConversionParams still;
  still.input_path = fifo.string();
  still.output_path = (out / "still.jpg").string();
  still.format = "jpg";
  auto converted = ended_without_a_writer(fifo, [&] { return convert_image(still, {}); });
  ASSERT_FALSE(converted.ok());
  EXPECT_NE(converted.error().text().find("Not a regular file"), std::string::npos) << converted.error().text();

  ipc::ImageConversionParams animation = still;
  animation.output_path = (out / "anim.gif").string();
  animation.format = "gif";
  EXPECT_FALSE(ended_without_a_writer(fifo, [&] { return convert_image_as_animation(animation, {}); }).ok());

  ipc::ImageCompressionArgs compression;
  compression.input_path = fifo.string();
  compression.output_path = (out / "small.png").string();
  compression.quality = 60;
  EXPECT_FALSE(ended_without_a_writer(fifo, [&] { return compress_image(compression, {}); }).ok());
  compression.output_path = (out / "small.gif").string();
  EXPECT_FALSE(ended_without_a_writer(fifo, [&] { return compress_animated_image(compression, {}); }).ok());

  ipc::GifConversionArgs gif;
  gif.input_path = fifo.string();
  gif.output_path = (out / "clip.gif").string();
  gif.format = "gif";
  EXPECT_FALSE(ended_without_a_writer(fifo, [&] { return animated_gif_pipeline(gif, {}); }).ok());

  auto read = ended_without_a_writer(fifo, [&] { return read_file_bytes(fifo.string()); });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Not a regular file");
}

TEST_F(FifoInputTest, AFifoAsTheWatermarkImageOrFontEndsTheJob) {
  ipc::ImageConversionParams params;
  params.input_path = testsrc_jpeg(64, 48).string();
  params.output_path = (out / "marked.png").string();
  params.format = "png";
  ipc::ImageWatermark image;
  image.path = fifo.string();
  image.scale = 1;
  image.opacity = 1;
  image.anchor = "br";
  params.watermark = ipc::WatermarkConfig{std::nullopt, image};
  EXPECT_FALSE(ended_without_a_writer(fifo, [&] { return convert_image(params, {}); }).ok());

  // An unreadable font falls back to the packaged or a system face.
  ipc::TextWatermark text;
  text.content = "Nolu";
  text.font_path = fifo.string();
  text.font_size = 12;
  text.color = "#FFFFFF";
  text.opacity = 1;
  text.anchor = "c";
  params.output_path = (out / "text.png").string();
  params.watermark = ipc::WatermarkConfig{text, std::nullopt};
  auto drawn = ended_without_a_writer(fifo, [&] { return convert_image(params, {}); });
  EXPECT_TRUE(drawn.ok()) << drawn.error().text();
}

}  // namespace
}  // namespace nolu::imaging
