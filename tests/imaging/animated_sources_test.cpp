// Animated pictures given to the picture jobs: the still jobs (conversion to a still format,
// compression, the watermark's still road) refuse them by name and leave nothing, instead of
// writing the first frame as a finished result; the animated jobs keep every frame of an
// animated WebP as they do of a GIF or an APNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/process.h"
#include "imaging/animated_jobs.h"
#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/stored_frames.h"
#include "image_fixtures.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;

constexpr std::string_view kRefused = "源图片是 5 帧的动画";

std::string source_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path saved_as(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The packets of the first video stream, as ffprobe counts them (one per frame).
std::vector<std::string> packet_durations(const fs::path& path) {
  std::vector<std::string> durations;
  auto packets = process::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "packet=duration_time", "-of", "csv=p=0", path.string()});
  if (!packets.ok()) return durations;
  std::istringstream lines(packets->out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) durations.push_back(line);
  return durations;
}

std::vector<fs::path> files_left_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  return files;
}

TEST(StoredFrames, CountsWhatEachFormatStores) {
  nolu::testing::TempDir dir;
  const std::string gif = source_bytes(testing::animated_gif());
  struct Case {
    const char* name;
    fs::path path;
    std::uint32_t frames;
  };
  const Case cases[] = {
      {"animated gif", testing::animated_gif(), 5},
      {"animated webp", testing::animated_webp(), 5},
      {"animated png", testing::animated_apng(), 5},
      {"one-frame gif", testing::still_gif(), 1},
      {"png", testing::alpha_png(), 1},
      {"webp", testing::alpha_webp(), 1},
      {"jpeg", testing::testsrc_jpeg(64, 48), 1},
      // Cut inside its last frame: the four whole frames before the cut.
      {"cut gif", saved_as(dir / "cut.gif", gif.substr(0, gif.size() - 10)), 4},
      {"not a gif at all", saved_as(dir / "text.gif", "GIF? no, a note"), 1},
      {"a gif named webp", saved_as(dir / "named.webp", gif), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = source_bytes(c.path);
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(stored_frame_count(data, image_format_from_extension(c.path.string()).value()), c.frames);
  }
}

// Every still job, on every animated source it can be handed, fails with the worded text and
// leaves no file; the same jobs still write a one-frame GIF.
TEST(StillJobs, RefuseAnAnimatedSourceAndLeaveNothing) {
  nolu::testing::TempDir dir;
  // An animated PNG under the plain PNG name, as most are.
  const fs::path apng_as_png = dir / "anim_source.png";
  fs::copy_file(testing::animated_apng(), apng_as_png);
  ipc::TextWatermark text;
  text.content = "Nolu";
  text.font_size = 12;
  text.color = "#FFFFFF";
  text.opacity = 1;
  text.x = text.y = "10";
  const ipc::WatermarkConfig mark{text, std::nullopt};
  int n = 0;
  for (const fs::path& source :
       {testing::animated_gif(), testing::animated_webp(), testing::animated_apng(), apng_as_png}) {
    for (const std::string format : {"jpg", "png", "webp"}) {
      SCOPED_TRACE(source.filename().string() + " to " + format);
      const fs::path out = dir / "out";
      fs::create_directories(out);
      ipc::ImageConversionParams convert;
      convert.input_path = source.string();
      convert.output_path = (out / ("converted" + std::to_string(n) + "." + format)).string();
      convert.format = format;
      auto converted = convert_image(convert, EventLog{}.sink());
      ASSERT_FALSE(converted.ok());
      EXPECT_TRUE(converted.error().text().starts_with(kRefused)) << converted.error();

      convert.watermark = mark;  // the watermark's still road
      auto marked = convert_image(convert, EventLog{}.sink());
      ASSERT_FALSE(marked.ok());
      EXPECT_TRUE(marked.error().text().starts_with(kRefused)) << marked.error();

      ipc::ImageCompressionArgs compress;
      compress.input_path = source.string();
      compress.output_path = (out / ("compressed" + std::to_string(n++) + "." + format)).string();
      compress.format = format;
      compress.quality = 50;
      EventLog log;
      auto compressed = compress_image(compress, log.sink());
      ASSERT_FALSE(compressed.ok());
      EXPECT_TRUE(compressed.error().text().starts_with(kRefused)) << compressed.error();
      EXPECT_TRUE(std::none_of(log.events.begin(), log.events.end(),
                               [](const EventLog::Event& e) { return e.type == "complete"; }));

      EXPECT_TRUE(files_left_in(out).empty());
      fs::remove_all(out);
    }
  }
  ipc::ImageConversionParams still;
  still.input_path = testing::still_gif().string();
  still.output_path = (dir / "still.png").string();
  still.format = "png";
  auto converted = convert_image(still, EventLog{}.sink());
  ASSERT_TRUE(converted.ok()) << converted.error();
}

// An animated WebP made into a GIF or an APNG, or compressed as one, keeps its five frames
// of 100 ms, as a GIF source does.
TEST(AnimatedJobs, AnAnimatedWebPKeepsEveryFrame) {
  nolu::testing::TempDir dir;
  const fs::path source = testing::animated_webp();
  const std::vector<std::string> five(5, "0.100000");

  ipc::GifConversionArgs gif;
  gif.input_path = source.string();
  gif.output_path = (dir / "from_webp.gif").string();
  gif.format = "gif";
  auto made = animated_gif_pipeline(gif, EventLog{}.sink());
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(packet_durations(made->path), five);

  ipc::GifConversionArgs apng = gif;
  apng.output_path = (dir / "from_webp.png").string();
  apng.format = "apng";
  auto made_apng = animated_apng_pipeline(apng, EventLog{}.sink());
  ASSERT_TRUE(made_apng.ok()) << made_apng.error();
  EXPECT_EQ(packet_durations(made_apng->path), five);

  ipc::ImageCompressionArgs compress;
  compress.input_path = source.string();
  compress.output_path = (dir / "compressed.gif").string();
  compress.quality = 50;
  auto compressed = compress_animated_image(compress, EventLog{}.sink());
  // A GIF no smaller than its lossless source is refused too; never one frame.
  if (!compressed.ok()) {
    EXPECT_TRUE(compressed.error().text().starts_with("压缩后的文件不小于原文件")) << compressed.error();
    return;
  }
  EXPECT_EQ(packet_durations(compressed->path), five);
}

}  // namespace
}  // namespace nolu::imaging
