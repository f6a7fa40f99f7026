// The picture's shape and the encoder's frame rates through the video jobs, with the
// requests the page itself builds (page_shape_requests.json; the page test
// converter/shapePageRequests.test.ts checks it against the page's builders), read back
// with ffprobe: an H.263 3GP whose container names another pixel shape than its
// bitstream shows as the container says after noise reduction, compression and conversion;
// anamorphic pictures keep their display shape in WebM (VP8/VP9 carry no pixel shape of
// their own) and become square-pixel GIFs and APNGs of that shape; a rate MPEG-2 cannot
// write becomes the nearest one it can.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "transcode/page_table.h"
#include "transcode/probe_output.h"

namespace nolu::transcode::shapes {
namespace {
namespace fs = std::filesystem;
using testing::decoded_video_frames;
using testing::probe_entry;
using testing::run_command;
using testing::stream_span;
using testing::TableCase;

std::vector<std::string> picture(const std::string& size, const std::string& rate, const std::string& seconds) {
  return {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + seconds};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

fs::path fixture(const std::string& name) {
  // 16:9 PAL (720x576, pixels 64:45) and 4:3 stored at 1280x720 (pixels 3:4), a few frames each.
  static const std::map<std::string, std::vector<std::string>> recipes = {
      {"pal_wide.mkv", joined(picture("720x576", "25", "0.2"), joined({"-vf", "setsar=64/45"}, kX264))},
      {"narrow_43.mp4", joined(picture("1280x720", "25", "0.2"), joined({"-vf", "setsar=3/4"}, kX264))},
      // A rate neither MPEG-1 nor MPEG-2 can write.
      {"rate_540_97.mkv", joined(picture("160x120", "540/97", "2"), kX264)},
      // H.263 written with 12:11 pixels (a 4:3 picture) and sound.
      {"aspect_base.3gp", joined(picture("352x288", "15", "1"),
                                 {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", "-c:v", "h263",
                                  "-aspect", "4:3", "-c:a", "aac", "-ar", "8000", "-ac", "1"})},
  };
  // The same packets, the container now naming 16:11 pixels (a 16:9 picture), as editing
  // tools leave them.
  if (name == "aspect.3gp")
    return nolu::testing::media_fixture("shape_aspect.3gp",
                                        {"-i", fixture("aspect_base.3gp").string(), "-c", "copy", "-aspect", "16:9"});
  return nolu::testing::media_fixture("shape_" + name, recipes.at(name));
}

// The pixel shape the video bitstream itself names, as its raw stream reads it.
std::string bitstream_pixel_shape(const fs::path& file) {
  std::string out = run_command("ffmpeg -v error -i '" + file.string() +
                                "' -map 0:v -c copy -f h263 - | ffprobe -v error -show_entries "
                                "stream=sample_aspect_ratio -of csv=p=0 -");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class PictureShape : public ::testing::Test {
 protected:
  nolu::testing::TempDir dir_;
  fs::path output_for(const TableCase& c) const {
    // An APNG is written as ".png".
    std::string extension = c.request.value("format", std::string("mp4"));
    if (extension == "apng") extension = "png";
    return dir_ / (std::to_string(std::hash<std::string>{}(c.name)) + "." + extension);
  }
  // Runs every row of the table that `wanted` picks, `check` on each output; fails when a
  // row fails or the table holds other than `expected` such rows.
  template <class Wanted, class Check>
  void run_rows(Wanted wanted, std::size_t expected, Check check) {
    std::size_t ran = 0;
    for (const TableCase& c : testing::page_table("page_shape_requests.json")) {
      if (!wanted(c)) continue;
      SCOPED_TRACE(c.name);
      ++ran;
      const fs::path input = fixture(c.fixture);
      const fs::path output = output_for(c);
      const testing::Outcome outcome = testing::run_job(c.job, c.request, input, output);
      EXPECT_TRUE(outcome.ok) << outcome.error;
      if (outcome.ok) check(c, input, output);
    }
    EXPECT_EQ(ran, expected);
  }
};

bool is_anamorphic(const TableCase& c) { return c.fixture == "pal_wide.mkv" || c.fixture == "narrow_43.mp4"; }

// The 3GP's container says 16:9 while its H.263 says 4:3: players follow the container,
// and so does every job (the ffmpeg program does too). Noise reduction copies the picture
// and writes the container's shape into both places (the muxer refuses two that differ).
TEST_F(PictureShape, ContainerPixelShapeWinsOverTheBitstreams) {
  const fs::path source = fixture("aspect.3gp");
  ASSERT_EQ(probe_entry(source, "v:0", "sample_aspect_ratio"), "16:11");
  ASSERT_EQ(bitstream_pixel_shape(source), "12:11");
  run_rows([](const TableCase& c) { return c.fixture == "aspect.3gp"; }, 3,
           [](const TableCase&, const fs::path&, const fs::path& output) {
             EXPECT_EQ(probe_entry(output, "v:0", "display_aspect_ratio"), "16:9");
           });
}

// VP8 and VP9 name no pixel shape: WebM's own is the only one a player sees.
TEST_F(PictureShape, WebmKeepsTheDisplayShape) {
  const std::map<std::string, std::string> shown = {{"pal_wide.mkv", "16:9"}, {"narrow_43.mp4", "4:3"}};
  run_rows([](const TableCase& c) { return is_anamorphic(c) && c.job == "convert-video"; }, 2,
           [&](const TableCase& c, const fs::path&, const fs::path& output) {
             EXPECT_EQ(probe_entry(output, "v:0", "codec_name"), "vp8");
             EXPECT_EQ(probe_entry(output, "v:0", "display_aspect_ratio"), shown.at(c.fixture));
           });
}

// GIF and APNG pixels are square: the page's box (the stored sides) holds the picture as
// it is shown, each frame of it.
TEST_F(PictureShape, AnimationsHaveTheDisplayShape) {
  const std::map<std::string, std::string> size = {{"pal_wide.mkv", "720,405"}, {"narrow_43.mp4", "960,720"}};
  run_rows([](const TableCase& c) { return is_anamorphic(c) && c.job == "animated"; }, 4,
           [&](const TableCase& c, const fs::path& input, const fs::path& output) {
             EXPECT_EQ(probe_entry(output, "v:0", "width,height"), size.at(c.fixture));
             EXPECT_EQ(decoded_video_frames(output), decoded_video_frames(input));
           });
}

// MPEG-2 (the page's choice for MPG and VOB) writes only its listed rates: 540/97 fps
// becomes the nearest of them, 6000/1001 (24000/1001 with its rate extension of 1/4), as
// the ffmpeg program picks it; the picture lasts as long as the source's, a frame at every
// tick of that rate.
TEST_F(PictureShape, UnlistedRatesBecomeTheEncodersNearest) {
  run_rows([](const TableCase& c) { return c.fixture == "rate_540_97.mkv"; }, 2,
           [](const TableCase&, const fs::path& input, const fs::path& output) {
             EXPECT_EQ(probe_entry(output, "v:0", "codec_name"), "mpeg2video");
             const double span = stream_span(input, "v:0");
             EXPECT_NEAR(stream_span(output, "v:0"), span, 0.1);
             EXPECT_NEAR(decoded_video_frames(output), span * 6000 / 1001, 1);
           });
}

}  // namespace
}  // namespace nolu::transcode::shapes
