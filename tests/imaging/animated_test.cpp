// Animated GIF and APNG output: delays, loops, sizes and frame counts as ffprobe reads
// them, the frame-gathering rules, and the failures that must leave nothing behind.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/process.h"
#include "job/output_reservation.h"
#include "imaging/animated_jobs.h"
#include "imaging/animation_frames.h"
#include "imaging/apng_animation.h"
#include "imaging/convert_image.h"
#include "imaging/gif_animation.h"
#include "image_fixtures.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;

// Source arithmetic for the tests below: 2 s at 30 fps is 60 frames of 640x360, so a 10 fps job
// yields 20 frames, a 250 ms delay yields 8, and halving the width gives 320x180.
fs::path clip_30fps() {
  return nolu::testing::media_fixture(
      "clip_2s_30fps.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}
fs::path gif_20cs() {  // 5 frames of 200 ms, as ffmpeg's gif muxer writes them (loops forever)
  return nolu::testing::media_fixture("five_200ms.gif", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=5:duration=1"});
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison and not as an exception.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What ffprobe says of the packets of the first video stream: one duration per frame.
struct ProbedAnimation {
  // Kept as the text ffprobe prints, six decimals, so tests can compare delays exactly without
  // floating-point tolerance.
  std::vector<std::string> durations;
  std::string codec;
  std::uint32_t width = 0, height = 0;
};
ProbedAnimation probe_animation(const fs::path& path) {
  ProbedAnimation probed;
  // csv=p=0 drops the section name, which leaves nothing on a line but the duration itself.
  auto packets = process::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "packet=duration_time", "-of", "csv=p=0", path.string()});
  // A failed probe leaves the list empty, so the callers' checks on frame count or durations fail
  // instead of passing on partial data.
  if (packets.ok()) {
    std::istringstream lines(packets->out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) probed.durations.push_back(line);
  }
  // The comma operators join the three assignments into one statement governed by the if; without
  // a stream the codec stays empty and the size 0 x 0.
  if (auto stream = testing::ffprobe(path))
    probed.codec = stream->codec, probed.width = stream->width, probed.height = stream->height;
  return probed;
}

// The count of the NETSCAPE2.0 block; none when the GIF has no such block.
std::optional<int> gif_loop_count(const fs::path& path) {
  const std::string bytes = file_bytes(path);
  const auto at = bytes.find("NETSCAPE2.0");
  // The 11-byte name is followed by a sub-block size, a sub-block id and the two count bytes, so
  // the last byte needed is at + 14. A file that ends sooner counts as having no block.
  if (at == std::string::npos || at + 15 > bytes.size()) return std::nullopt;
  // The count is little-endian: bytes 0x70 0x11 give 0x1170 = 4464. The casts stop a byte above
  // 0x7F from turning negative where char is signed.
  return static_cast<unsigned char>(bytes[at + 13]) | (static_cast<unsigned char>(bytes[at + 14]) << 8);
}

// num_plays of the acTL chunk.
std::optional<std::uint32_t> apng_plays_of(const fs::path& path) {
  const std::string bytes = file_bytes(path);
  const auto at = bytes.find("acTL");
  // After the four letters come num_frames (4 bytes) and num_plays (4 bytes), so num_plays
  // occupies at + 8 to at + 11.
  if (at == std::string::npos || at + 12 > bytes.size()) return std::nullopt;
  std::uint32_t plays = 0;
  // PNG integers are big-endian, so each step shifts the earlier bytes up and adds the next one
  // below them.
  for (int i = 0; i < 4; ++i) plays = (plays << 8) | static_cast<unsigned char>(bytes[at + 8 + i]);
  return plays;
}

// Builds an opaque frame of one colour. Red follows the shade and green runs against it, so two
// shades always give visibly different frames; the delay is in milliseconds.
AnimationFrame solid_frame(std::uint32_t w, std::uint32_t h, std::uint8_t shade, std::uint32_t delay) {
  Picture picture = make_picture(w, h, ColorType::Rgba8).value();
  // Steps one RGBA pixel, four bytes, at a time. The body is a single comma expression, so adding
  // a separate statement needs braces.
  for (std::size_t i = 0; i < picture.bytes.size(); i += 4)
    picture.bytes[i] = shade, picture.bytes[i + 1] = static_cast<std::uint8_t>(255 - shade), picture.bytes[i + 2] = 40,
    picture.bytes[i + 3] = 255;
  return {std::move(picture), delay};
}

// is_empty throws when the folder itself is missing, so a true result means that the parent folder
// still stands and nothing is left inside it.
bool folder_is_empty(const fs::path& folder) { return fs::is_empty(folder); }

// A given delay wins over the rate, and 0 is raised to 1 ms. Otherwise the delay is 1000 / rate:
// 30 gives 33. The results stay between 1 and 1000 ms, so 0.5 fps gives 1000 and not 2000, and
// 2000 fps gives 1. Text that is blank, negative or not a number falls back to 100 ms.
TEST(AnimationRules, FrameDelayFromDelayOrRate) {
  struct Case {
    std::optional<std::uint32_t> delay;
    std::optional<std::string> rate;
    std::uint32_t expected;
  };
  const Case cases[] = {{std::nullopt, "25", 40},
                        {std::nullopt, "30", 33},
                        {std::nullopt, "0.5", 1000},
                        {std::nullopt, "2000", 1},
                        {std::nullopt, " 10 ", 100},
                        {std::nullopt, "", 100},
                        {std::nullopt, "abc", 100},
                        {std::nullopt, "-5", 100},
                        {std::nullopt, "nan", 100},
                        {0, "25", 1},
                        {250, "25", 250},
                        {std::nullopt, std::nullopt, 100}};
  for (const Case& c : cases)
    EXPECT_EQ(animation_frame_delay(c.delay, c.rate), c.expected) << c.rate.value_or("(none)");
}

// The two formats treat the same loop count differently: -1 means a single play for a GIF but 0,
// endless, for an APNG. An absent count and 0 are endless in both.
TEST(AnimationRules, LoopMappingForGifAndApng) {
  EXPECT_EQ(gif_repeat(std::nullopt), (GifRepeat{true, 0}));
  EXPECT_EQ(gif_repeat(0), (GifRepeat{true, 0}));
  EXPECT_EQ(gif_repeat(-1), (GifRepeat{false, 1}));
  EXPECT_EQ(gif_repeat(3), (GifRepeat{false, 3}));
  // The GIF count field has 16 bits, so larger counts wrap: 70000 - 65536 = 4464.
  EXPECT_EQ(gif_repeat(70000), (GifRepeat{false, 4464}));
  // 65536 wraps to 0 yet is still marked finite, which keeps it distinct from the endless {true,
  // 0}.
  EXPECT_EQ(gif_repeat(65536), (GifRepeat{false, 0}));
  EXPECT_EQ(apng_plays(std::nullopt), 0u);
  EXPECT_EQ(apng_plays(-1), 0u);
  EXPECT_EQ(apng_plays(0), 0u);
  EXPECT_EQ(apng_plays(3), 3u);
  // num_plays has 32 bits, so the count that wraps in a GIF passes through unchanged here.
  EXPECT_EQ(apng_plays(70000), 70000u);
}

// Duration texts are seconds with trailing zeros dropped, and 0 ms is raised to 1 ms, written
// 0.001.
TEST(AnimationRules, DurationsAndConcatList) {
  EXPECT_EQ(apng_duration_text(100), "0.1");
  EXPECT_EQ(apng_duration_text(1000), "1");
  EXPECT_EQ(apng_duration_text(33), "0.033");
  EXPECT_EQ(apng_duration_text(1500), "1.5");
  EXPECT_EQ(apng_duration_text(0), "0.001");
  AnimationFrames frames;
  frames.push_back(solid_frame(2, 2, 0, 100));
  frames.push_back(solid_frame(2, 2, 0, 33));
  // An apostrophe cannot be escaped inside single quotes, so the path closes the quote, adds an
  // escaped apostrophe and opens the quote again. Each picture gets its own duration line, the
  // last one included.
  EXPECT_EQ(apng_concat_list({"/tmp/o'k/frame_000000.png", "/tmp/o'k/frame_000001.png"}, frames),
            "ffconcat version 1.0\n"
            "file '/tmp/o'\\''k/frame_000000.png'\noption framerate 1000\nduration 0.1\n"
            "file '/tmp/o'\\''k/frame_000001.png'\noption framerate 1000\nduration 0.033\n");
  // Milliseconds round to the nearest hundredth of a second: 3.3 becomes 3, 3.5 becomes 4 and 0.1
  // becomes 0.
  EXPECT_EQ(gif_centiseconds(33), 3);
  EXPECT_EQ(gif_centiseconds(35), 4);
  EXPECT_EQ(gif_centiseconds(1), 0);
}

// A named kind is matched exactly, so "Video" is refused even though "video" makes a GIF count as
// video. Without a kind the extension decides, in either case of letters.
TEST(AnimationRules, VideoInputAndTargets) {
  EXPECT_TRUE(is_video_input("a.gif", std::string("video")));
  EXPECT_FALSE(is_video_input("a.gif", std::string("Video")));
  EXPECT_TRUE(is_video_input("a.MKV", std::nullopt));
  EXPECT_FALSE(is_video_input("a", std::nullopt));
  EXPECT_TRUE(is_video_input("a.vob", std::nullopt));
  EXPECT_TRUE(is_video_input("a.TS", std::nullopt));
  EXPECT_FALSE(is_video_input("a.webp", std::nullopt));
  // The named target format decides; a blank one falls back to the paths.
  EXPECT_TRUE(is_animated_convert_target("GIF ", "pic.webp", "a.jpg"));
  EXPECT_FALSE(is_animated_convert_target("jpg", "anim.jpg", "anim.gif"));
  EXPECT_FALSE(is_animated_convert_target("webp", "", "anim.gif"));
  // PNG can be still or animated, so the input settles it: a GIF source makes the target animated,
  // a JPEG source does not.
  EXPECT_TRUE(is_animated_convert_target("png", "anim.png", "anim.gif"));
  EXPECT_FALSE(is_animated_convert_target("png", "a.png", "b.jpg"));
  // With no format named, either path is enough: a GIF input here, an .apng output in the next
  // check.
  EXPECT_TRUE(is_animated_convert_target("", "", "anim.gif"));
  EXPECT_TRUE(is_animated_convert_target("", "out.apng", "a.jpg"));
  // With a blank format the output's extension is consulted: png selects apng, while the apng
  // extension in the next check yields gif.
  EXPECT_EQ(animated_output_format("", std::string("anim.png")), "apng");
  EXPECT_EQ(animated_output_format("", std::string("anim.apng")), "gif");
  EXPECT_EQ(animated_output_format("png", std::nullopt), "apng");
  EXPECT_EQ(animated_output_format(" APNG", std::string("x.gif")), "apng");
}

TEST(AnimationRules, FrameBoxAndFlattening) {
  // The picture is scaled by the smaller of the two ratios so that it fits the box with its shape
  // kept: min(300/1000, 300/500) = 0.3 gives 300x150.
  EXPECT_EQ(animation_box_size(1000, 500, 300, 300), (std::pair<std::uint32_t, std::uint32_t>{300, 150}));
  // A missing bound does not constrain: only 300/500 = 0.6 applies, so the width becomes 600.
  EXPECT_EQ(animation_box_size(1000, 500, std::nullopt, 300), (std::pair<std::uint32_t, std::uint32_t>{600, 300}));
  EXPECT_EQ(animation_box_size(1000, 500, 300, 100), (std::pair<std::uint32_t, std::uint32_t>{200, 100}));
  // Scaling by 1/1000 would leave a height of 0.001, so a side never drops below 1 here.
  EXPECT_EQ(animation_box_size(1000, 1, 1, std::nullopt), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_FALSE(animation_box_size(10, 10, std::nullopt, std::nullopt));

  // Three pixels cover the blend over white: half-transparent black, half-transparent gray, and a
  // fully transparent pixel whose hidden colour 9 must not show.
  Picture picture = make_picture(3, 1, ColorType::Rgba8).value();
  const std::uint8_t pixels[] = {0, 0, 0, 128, 100, 100, 100, 128, 9, 9, 9, 0};
  std::copy(std::begin(pixels), std::end(pixels), picture.bytes.begin());
  AnimationFrameOptions options;
  options.preserve_transparency = false;
  options.color_mode = " GrayScale ";
  const Picture out = process_animation_frame(picture, options).value();
  // Gray mode and flattening still return four channels, with the alpha set to 255.
  ASSERT_EQ(out.type, ColorType::Rgba8);
  // Black at alpha 128 over white is 127 by exact arithmetic and the expected value is 126, so a
  // change in how the blend rounds shows up here.
  EXPECT_EQ(pixel_rgba8(out, 0, 0), (Rgba8{126, 126, 126, 255}));
  // 100 x 128/255 + 255 x 127/255 is about 177.2, stored as 177.
  EXPECT_EQ(pixel_rgba8(out, 1, 0), (Rgba8{177, 177, 177, 255}));
  EXPECT_EQ(pixel_rgba8(out, 2, 0), (Rgba8{255, 255, 255, 255}));
}

TEST(FrameBudget, RefusesBeyondTheBudgetWithoutOverflow) {
  // At four bytes a pixel, two 10x10 frames take 800 of the 1000 bytes and are admitted; three
  // take 1200 and are refused.
  MemoryBudget memory(1000);
  const FrameBudget budget(memory);
  EXPECT_TRUE(budget.admit(2, 10, 10).ok());
  EXPECT_EQ(budget.admit(3, 10, 10).error(), kFrameMemoryExceeded);
  // This product is far beyond 64 bits. If it wrapped round it could look small enough to pass, so
  // the refusal has to come without relying on the wrapped value.
  EXPECT_FALSE(FrameBudget{}.admit(0xFFFFFFFFull, 0xFFFFFFFF, 0xFFFFFFFF).ok());
  EXPECT_LE(MemoryBudget::shared().capacity(), 2ull << 30);
}

// googletest builds a new fixture object for each test, so outputs of one test are not seen by
// another. The work folder is handed to the APNG encoder so that tests can check that nothing is
// left in it.
class AnimatedJobTest : public ::testing::Test {
 protected:
  nolu::testing::TempHome home;
  nolu::testing::TempDir out;
  nolu::testing::TempDir work;  // the APNG writer's temporary folder
};

TEST_F(AnimatedJobTest, VideoToGifSamplesAtTheFrameRate) {
  ipc::GifConversionArgs args;
  args.input_path = clip_30fps().string();
  args.output_path = (out / "clip.gif").string();
  args.format = "gif";
  args.frame_rate = "10";
  // Only the width is set; the height follows from the 640x360 source as 180.
  args.width = 320;
  EventLog log;
  auto details = animated_gif_pipeline(args, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  const ProbedAnimation probed = probe_animation(out / "clip.gif");
  EXPECT_EQ(probed.codec, "gif");
  EXPECT_EQ(probed.width, 320u);
  EXPECT_EQ(probed.height, 180u);
  ASSERT_EQ(probed.durations.size(), 20u);
  for (const std::string& d : probed.durations) EXPECT_EQ(d, "0.100000");
  // No loop count was given, which gif_repeat maps to endless, stored as 0.
  EXPECT_EQ(gif_loop_count(out / "clip.gif"), 0);
  // 0 first, rising to at most 92 while sampling, "complete" last.
  ASSERT_GE(log.events.size(), 3u);
  EXPECT_EQ(log.events.front().progress, 0.0);
  EXPECT_EQ(log.events.back().type, "complete");
  // The loop skips the first and the last event, since "complete" does not follow the sampling
  // rule. Each event in between must rise by at least 0.5, so progress is reported in steps and
  // not once per tiny advance.
  for (std::size_t i = 1; i + 1 < log.events.size(); ++i) {
    EXPECT_LE(*log.events[i].progress, 92.0);
    EXPECT_GE(*log.events[i].progress, *log.events[i - 1].progress + 0.5);
  }
}

TEST_F(AnimatedJobTest, VideoToApngKeepsDelaysAndPlays) {
  ipc::GifConversionArgs args;
  args.input_path = clip_30fps().string();
  args.output_path = (out / "clip.apng").string();  // an APNG always ends in .png
  args.format = "apng";
  args.frame_delay = 250;
  args.width = 160;
  args.loop_count = 3;
  EventLog log;
  auto details = animated_apng_pipeline(args, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  // The returned path, and not the requested one, tells where the file is: clip.apng was asked for
  // and clip.png was written.
  EXPECT_EQ(details->path, (out / "clip.png").string());
  const ProbedAnimation probed = probe_animation(out / "clip.png");
  EXPECT_EQ(probed.codec, "apng");
  EXPECT_EQ(probed.width, 160u);
  EXPECT_EQ(probed.height, 90u);
  ASSERT_EQ(probed.durations.size(), 8u);  // one frame every 0.25 s of 2 s
  for (const std::string& d : probed.durations) EXPECT_EQ(d, "0.250000");
  EXPECT_EQ(apng_plays_of(out / "clip.png"), 3u);
}

TEST_F(AnimatedJobTest, ApngFramesKeepExactUnevenDelaysAndPlayForever) {
  AnimationFrames frames;
  // 33 ms is no whole number of hundredths, so a delay that passed through GIF units would come
  // back as 0.030000 instead of 0.033000.
  frames.push_back(solid_frame(32, 16, 10, 100));
  frames.push_back(solid_frame(32, 16, 120, 500));
  frames.push_back(solid_frame(32, 16, 240, 33));
  const ApngTools tools{"ffmpeg", work.path()};
  ASSERT_TRUE(encode_apng_with_ffmpeg(tools, (out / "-dash.png").string(), frames, std::nullopt).ok());
  const ProbedAnimation probed = probe_animation(out / "-dash.png");
  EXPECT_EQ(probed.durations, (std::vector<std::string>{"0.100000", "0.500000", "0.033000"}));
  EXPECT_EQ(apng_plays_of(out / "-dash.png"), 0u);
  EXPECT_TRUE(folder_is_empty(work.path()));  // the working folder is gone
}

TEST_F(AnimatedJobTest, ApngChildFailuresRemoveTheWorkingFolder) {
  AnimationFrames frames;
  frames.push_back(solid_frame(4, 4, 0, 100));
  // The two halves cover different failures: here the program cannot be started at all, further
  // down it starts and exits with an error. Each has its own message, and both must clear the
  // working folder.
  auto missing = encode_apng_with_ffmpeg({"/nonexistent/ffmpeg", work.path()}, (out / "a.png").string(), frames, 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("启动 ffmpeg 生成 APNG 失败: ")) << missing.error();
  EXPECT_TRUE(folder_is_empty(work.path()));
  // The standard program false ignores its arguments and exits with status 1, which gives a
  // predictable child failure.
  auto failing = encode_apng_with_ffmpeg({"false", work.path()}, (out / "a.png").string(), frames, 0);
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error(), "ffmpeg 生成 APNG 失败，退出码: Some(1)");
  EXPECT_TRUE(folder_is_empty(work.path()));
}

TEST_F(AnimatedJobTest, CompressingAnAnimatedGifKeepsEveryDelayAndLoopsForever) {
  ipc::ImageCompressionArgs args;
  args.input_path = gif_20cs().string();
  args.output_path = (out / "small.gif").string();
  args.quality = 60;
  args.width = 32;
  EventLog log;
  auto details = compress_animated_image(args, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  const ProbedAnimation probed = probe_animation(out / "small.gif");
  EXPECT_EQ(probed.width, 32u);
  EXPECT_EQ(probed.height, 24u);
  EXPECT_EQ(probed.durations, std::vector<std::string>(5, "0.200000"));
  EXPECT_EQ(gif_loop_count(out / "small.gif"), 0);
  // progress 0, then i / 5 x 85 per frame, then complete
  ASSERT_EQ(log.events.size(), 7u);
  // Index 0 is the opening 0, indexes 1 to 5 are the frames and index 6 is "complete", so index 5
  // holds 5 / 5 x 85. The size assertion above must come first to keep this index in range.
  EXPECT_DOUBLE_EQ(*log.events[5].progress, 85.0);
}

TEST_F(AnimatedJobTest, CompressingAnOptimisedGifNeverGrowsIt) {
  // gifsicle-like input: ffmpeg's own GIF with frame differences, already small.
  const fs::path source = nolu::testing::media_fixture(
      "optimised.gif", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=1", "-vf",
                        "split[a][b];[a]palettegen[p];[b][p]paletteuse=diff_mode=rectangle"});
  ipc::ImageCompressionArgs args;
  args.input_path = source.string();
  args.output_path = (out / "again.gif").string();
  // With top quality and no resizing, the new encoding has little room to be smaller than an input
  // that already stores only differences.
  args.quality = 100;
  EventLog log;
  auto details = compress_animated_image(args, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_LE(fs::file_size(out / "again.gif"), fs::file_size(source));
  // 1 s at 10 fps is ten frames, so the small size may not come from dropped frames.
  EXPECT_EQ(probe_animation(out / "again.gif").durations.size(), 10u);
}

// The source that stands in, and the size it is compared with, are the file the job read:
// another file renamed over the input's name before the check changes neither.
TEST_F(AnimatedJobTest, AnOptimisedGifStandsInAsTheFileTheJobRead) {
  const fs::path fixture = nolu::testing::media_fixture(
      "optimised.gif", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=1", "-vf",
                        "split[a][b];[a]palettegen[p];[b][p]paletteuse=diff_mode=rectangle"});
  const fs::path source = out / "source.gif";
  fs::copy_file(fixture, source);
  // The bytes are taken before the job starts, because afterwards the name source refers to a
  // different file.
  const std::string read = file_bytes(source);
  job::SizeCheckHook before([&](const std::string&) {
    const fs::path other = out / "other.gif";
    // The decoy is four times as large, so a size looked up by name would make any new encoding
    // seem small enough, and its content of x bytes would be recognised if copied. The temporary
    // stream closes at the end of the statement, so the data is written before the rename.
    std::ofstream(other, std::ios::binary) << std::string(read.size() * 4, 'x');
    fs::rename(other, source);
  });
  ipc::ImageCompressionArgs args;
  args.input_path = source.string();
  args.output_path = (out / "again.gif").string();
  args.quality = 100;
  auto details = compress_animated_image(args, EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  // Comparing inside EXPECT_TRUE makes a failure print the sentence and not two binary files.
  EXPECT_TRUE(file_bytes(out / "again.gif") == read) << "what stood in is not the file the job read";
}

// A named still format keeps a GIF on the still road: a one-frame GIF becomes a JPEG, an
// animated one is refused rather than cut down to its first frame.
TEST_F(AnimatedJobTest, GifToJpegIsAStillJpegOrRefusedWhenAnimated) {
  // Checks the routing first: with jpg named, even a GIF input must not go to the animated
  // conversion.
  ASSERT_FALSE(is_animated_convert_target("jpg", (out / "first.jpg").string(), gif_20cs().string()));
  ipc::ImageConversionParams params;
  params.input_path = testing::still_gif().string();
  params.output_path = (out / "still.jpg").string();
  params.format = "jpg";
  EventLog log;
  ASSERT_TRUE(convert_image(params, log.sink()).ok());
  // FF D8 FF is how a JPEG file starts, so the content is checked and not only the extension.
  EXPECT_TRUE(file_bytes(out / "still.jpg").starts_with("\xFF\xD8\xFF"));

  // The params are reused, so the format is still jpg; only the input and output paths change.
  params.input_path = gif_20cs().string();
  params.output_path = (out / "first.jpg").string();
  auto refused = convert_image(params, log.sink());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().text().starts_with("源图片是 5 帧的动画")) << refused.error();
  EXPECT_FALSE(fs::exists(out / "first.jpg"));
}

TEST_F(AnimatedJobTest, StillPictureConvertedToGifIsOneFrame) {
  ipc::ImageConversionParams params;
  params.input_path = testing::testsrc_jpeg(64, 48).string();
  params.output_path = (out / "pic.webp").string();  // the extension stays on this road
  params.format = "gif";
  params.frame_delay = 300;
  params.loop_count = -1;
  EventLog log;
  auto details = convert_image_as_animation(params, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  // The content follows the named format although the file name ends in .webp.
  EXPECT_TRUE(file_bytes(out / "pic.webp").starts_with("GIF89a"));
  EXPECT_EQ(probe_animation(out / "pic.webp").durations, std::vector<std::string>{"0.300000"});
  // -1 maps to one finite play, so the loop block is present and holds 1.
  EXPECT_EQ(gif_loop_count(out / "pic.webp"), 1);
}

TEST_F(AnimatedJobTest, MemoryBudgetRefusesAHugeJobAndLeavesNoFile) {
  ipc::GifConversionArgs args;
  args.input_path = clip_30fps().string();
  args.output_path = (out / "huge.png").string();
  args.format = "apng";
  // This is 2,764,800 bytes. The APNG job needs its frames together, so a budget for three of them
  // must stop it.
  MemoryBudget memory(3 * 640 * 360 * 4);  // three full-size frames of the twenty
  AnimatedImageServices services;
  services.budget = FrameBudget(memory);
  EventLog log;
  auto details = animated_apng_pipeline(args, log.sink(), services);
  ASSERT_FALSE(details.ok());
  EXPECT_EQ(details.error().text(), kFrameMemoryExceeded);
  EXPECT_FALSE(fs::exists(out / "huge.png"));
}

TEST_F(AnimatedJobTest, VideoToGifStreamsFramesWithinAnySmallBudget) {
  // The GIF writer takes video frames as they come, so the budget binds only its own
  // working memory, never the length of the clip.
  ipc::GifConversionArgs args;
  args.input_path = clip_30fps().string();
  args.output_path = (out / "streamed.gif").string();
  args.format = "gif";
  args.frame_rate = "10";
  // The allowance is the writer's own need plus three decoded frames of 921,600 bytes each.
  // Holding all twenty frames at once would take about 18.4 million bytes.
  MemoryBudget memory(gif_writer_working_bytes(640, 360) + 3 * 640 * 360 * 4);
  AnimatedImageServices services;
  services.budget = FrameBudget(memory);
  EventLog log;
  auto details = animated_gif_pipeline(args, log.sink(), services);
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(probe_animation(out / "streamed.gif").durations.size(), 20u);
}

// A 24 fps clip at 10 fps: frames chosen by time, as ffmpeg's fps filter does, so the
// animation lasts as long as the clip (50 frames, 5 s), and 30 fps delays round around
// 33.3 ms instead of drifting short.
TEST_F(AnimatedJobTest, VideoFramesAreChosenByTimeAndLastAsLongAsTheSource) {
  const fs::path clip = nolu::testing::media_fixture(
      "clip_5s_24fps.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=24:duration=5", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  struct Case {
    std::string format, rate;
    std::size_t frames;
  };
  // The source has 120 frames. 10 and 7 fps skip some of them, while 30 fps needs 150 and so must
  // show some twice. The expected counts are simply 5 s times the rate.
  for (const Case& c : {Case{"gif", "10", 50}, Case{"apng", "30", 150}, Case{"gif", "7", 35}}) {
    ipc::GifConversionArgs args;
    args.input_path = clip.string();
    args.output_path = (out / ("timed." + c.format)).string();
    args.format = c.format;
    args.frame_rate = c.rate;
    EventLog log;
    auto details =
        c.format == "gif" ? animated_gif_pipeline(args, log.sink()) : animated_apng_pipeline(args, log.sink());
    ASSERT_TRUE(details.ok()) << details.error();
    // Uses the path from the details, since the APNG case asks for timed.apng and is written with
    // a .png ending.
    const auto durations = probe_animation(details->path).durations;
    EXPECT_EQ(durations.size(), c.frames) << c.format << " " << c.rate;
    double total = 0;
    for (const std::string& d : durations) total += std::stod(d);
    // The tolerance is just over one hundredth of a second, the GIF's unit. Repeating a rounded
    // delay would miss it: 150 x 0.033 is 4.95 s and 35 x 0.14 is 4.90 s.
    EXPECT_NEAR(total, 5.0, 0.011) << c.format << " " << c.rate;
  }
}

// Transport-stream recordings joined end to end: the second one's clock starts again (or
// leaps far ahead), and its pictures still follow the first one's, as the ffmpeg program
// puts them, instead of collapsing into one frame or filling the leap with copies.
TEST_F(AnimatedJobTest, JoinedRecordingsWhoseClockJumpsKeepEveryPart) {
  const auto part = [](const std::string& name, const std::string& size, const std::vector<std::string>& extra) {
    std::vector<std::string> making = {"-f",   "lavfi",   "-i",       "testsrc2=size=" + size + ":rate=25:duration=1",
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                       "-f",   "mpegts"};
    // The extra arguments go after the input because -output_ts_offset is an output option; ffmpeg
    // applies options to the file that follows them.
    making.insert(making.end(), extra.begin(), extra.end());
    return nolu::testing::media_fixture(name, making);
  };
  const fs::path first = part("joined_first.ts", "160x120", {});
  struct Case {
    const char* name;
    fs::path second;
  };
  // The restart case also changes the picture size from 160x120 to 320x180 midway, so the job has
  // to cope with both a clock and a size change. The leap case starts its second clock 100 s
  // later.
  for (const Case& c : {Case{"restart", part("joined_restart.ts", "320x180", {})},
                        Case{"leap", part("joined_leap.ts", "160x120", {"-output_ts_offset", "100"})}}) {
    SCOPED_TRACE(c.name);
    const fs::path joined = out / (std::string(c.name) + ".ts");
    {
      // The inner block closes the stream, so both parts are fully written before the pipeline
      // opens the file.
      std::ofstream file(joined, std::ios::binary);
      file << file_bytes(first) << file_bytes(c.second);
    }
    ipc::GifConversionArgs args;
    args.input_path = joined.string();
    args.output_path = (out / (std::string(c.name) + ".gif")).string();
    args.format = "gif";
    args.frame_rate = "10";
    args.width = 160;
    auto details = animated_gif_pipeline(args, EventLog{}.sink());
    ASSERT_TRUE(details.ok()) << details.error();
    const auto durations = probe_animation(details->path).durations;
    // One second from each part at 10 fps makes 10 + 10 frames. Filling the 100 s leap with copies
    // would add about 1000 more.
    EXPECT_EQ(durations.size(), 20u);
    double total = 0;
    for (const std::string& d : durations) total += std::stod(d);
    EXPECT_NEAR(total, 2.0, 0.011);
  }
}

TEST_F(AnimatedJobTest, CancellingWhileFramesAreGatheredLeavesNoFile) {
  ipc::GifConversionArgs args;
  args.input_path = gif_20cs().string();
  args.output_path = (out / "cancel.gif").string();
  args.format = "gif";
  EventLog log;
  // Gathering reports i / 5 x 85, so the second frame reports 34.
  log.cancel_after = 34.0;  // after the second of five frames
  auto details = animated_gif_pipeline(args, log.sink());
  ASSERT_FALSE(details.ok());
  EXPECT_TRUE(details.error().is_cancelled());
  EXPECT_EQ(details.error().text(), "Task cancelled");
  EXPECT_FALSE(fs::exists(out / "cancel.gif"));

  // The output path stays the same, so the last check covers both the GIF input and the video
  // input.
  args.input_path = clip_30fps().string();
  EventLog video_log;
  // A threshold of 0 asks for the stop at the opening event, so the cancellation meets the video
  // road right at its start.
  video_log.cancel_after = 0.0;
  auto video = animated_gif_pipeline(args, video_log.sink());
  ASSERT_FALSE(video.ok());
  EXPECT_TRUE(video.error().is_cancelled()) << "the media layer's stop is the job's cancellation";
  EXPECT_EQ(video.error().text(), "Task cancelled");
  EXPECT_FALSE(fs::exists(out / "cancel.gif"));
}

TEST_F(AnimatedJobTest, GifWriterRefusesBadSettingsAndEmptyLists) {
  AnimationFrames frames;
  frames.push_back(solid_frame(8, 8, 0, 100));
  frames.push_back(solid_frame(8, 8, 200, 100));
  const std::string path = (out / "bad.gif").string();
  // 0 and 101 are the nearest values outside the allowed range, so both ends of it are pinned.
  EXPECT_EQ(encode_gif_frames(path, frames, 0, std::nullopt, std::nullopt, std::nullopt).error(),
            "初始化 GIF 编码器失败: quality must be 1-100");
  EXPECT_EQ(encode_gif_frames(path, frames, 101, std::nullopt, std::nullopt, std::nullopt).error(),
            "初始化 GIF 编码器失败: quality must be 1-100");
  // A GIF stores its sides in 16 bits, at most 65535, so a width of 65537 cannot be written.
  EXPECT_EQ(encode_gif_frames(path, frames, 80, 65537, std::nullopt, std::nullopt).error(),
            "初始化 GIF 编码器失败: image size too large");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(write_single_frame_gif(path, {}, std::nullopt).ok());
  // A refused frame still joins the writer: the call returns, the file is closed.
  frames.push_back(AnimationFrame{});
  auto refused = encode_gif_frames(path, frames, 80, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("添加 GIF 帧失败: ")) << refused.error();
  // Uneven delays: each frame keeps its own, the last one included.
  frames.pop_back();
  frames[0].delay_ms = 70;
  frames.push_back(solid_frame(8, 8, 90, 500));
  ASSERT_TRUE(encode_gif_frames(path, frames, 40, std::nullopt, std::nullopt, 70000).ok());
  EXPECT_EQ(probe_animation(path).durations, (std::vector<std::string>{"0.070000", "0.100000", "0.500000"}));
  // The count of 70000 reaches the file wrapped to 16 bits, as gif_repeat gives it.
  EXPECT_EQ(gif_loop_count(path), 4464);
}

TEST_F(AnimatedJobTest, GifDelaysFollowThePresentationTimesWithoutDrift) {
  // The delay is the difference of the two rounded times: 6.6 rounds to 7 and 13.2 rounds to 13,
  // so the first frame lasts 7 and the second 13 - 7 = 6.
  EXPECT_EQ(gif_delay_between(0.0, 0.066), 7);
  EXPECT_EQ(gif_delay_between(0.066, 0.132), 6);
  // 15 fps (66 ms frames): each delay rounded alone would make every frame 7 cs and the
  // whole GIF play 6 % slow; rounded presentation times keep the total at 66 ms a frame.
  AnimationFrames frames;
  // The shades run from 0 to 232 in steps of 8, so they fit a byte and no two frames are alike.
  for (int i = 0; i < 30; ++i) frames.push_back(solid_frame(8, 8, static_cast<std::uint8_t>(i * 8), 66));
  const std::string path = (out / "fps15.gif").string();
  ASSERT_TRUE(encode_gif_frames(path, frames, std::nullopt, std::nullopt, std::nullopt, std::nullopt).ok());
  const std::vector<std::string> durations = probe_animation(path).durations;
  ASSERT_EQ(durations.size(), 30u);
  double first_29 = 0;
  // The last frame is left out because its delay is not a gap to a following frame.
  for (std::size_t i = 0; i + 1 < durations.size(); ++i) first_29 += std::stod(durations[i]);
  // 29 frames should last 1.914 s, stored as 191 hundredths, within half a unit of the truth.
  // Delays of 7 each would total 2.03 s and fail.
  EXPECT_NEAR(first_29, 29 * 0.066, 0.0051);
}

// The frames as giflib reads them: each frame's rectangle and disposal.
struct StoredGifFrame {
  // Positions and sizes are in pixels within the GIF's screen, and delay_cs is in hundredths of a
  // second.
  int left = 0, top = 0, width = 0, height = 0, disposal = 0, delay_cs = 0;
};
// Reads the stored sub-images without composing them, unlike read_animation_frames. A file that
// cannot be opened or read gives an empty list, which the callers catch by asserting the frame
// count.
std::vector<StoredGifFrame> stored_gif_frames(const fs::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  std::vector<StoredGifFrame> frames;
  if (!gif) return frames;
  if (DGifSlurp(gif) == GIF_OK) {
    for (int i = 0; i < gif->ImageCount; ++i) {
      const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
      // Zeroed first, so a frame without a graphics control block reads as disposal 0 and delay 0
      // and not as leftover memory.
      GraphicsControlBlock gcb{};
      DGifSavedExtensionToGCB(gif, i, &gcb);
      frames.push_back({d.Left, d.Top, d.Width, d.Height, gcb.DisposalMode, gcb.DelayTime});
    }
  }
  // Closing frees the saved images, so the values must have been copied out before this call.
  DGifCloseFile(gif, &error);
  return frames;
}

// A screen recording in miniature: a still page where only a small box moves.
AnimationFrames moving_box_frames(std::uint32_t count) {
  AnimationFrames frames;
  for (std::uint32_t i = 0; i < count; ++i) {
    AnimationFrame frame = solid_frame(96, 64, 30, 100);
    for (std::uint32_t y = 20; y < 28; ++y)
      for (std::uint32_t x = 10 + 4 * i; x < 18 + 4 * i; ++x)
        std::memcpy(frame.image.row(y) + x * 4, "\xff\xff\xff\xff", 4);
    frames.push_back(std::move(frame));
  }
  return frames;
}

TEST_F(AnimatedJobTest, GifFramesStoreOnlyTheChangedRectangle) {
  const AnimationFrames frames = moving_box_frames(6);
  const fs::path path = out / "box.gif";
  ASSERT_TRUE(encode_gif_frames(path.string(), frames, std::nullopt, std::nullopt, std::nullopt, std::nullopt).ok());
  const auto stored = stored_gif_frames(path);
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[0].width, 96);
  EXPECT_EQ(stored[0].height, 64);
  // Trace for frame 1: the old box covered columns 10 to 17 and the new one covers 14 to 21, so
  // the changed columns are 10 to 21, which is 12.
  for (std::size_t i = 1; i < stored.size(); ++i) {
    // the box left its old place and moved 4 px: 12 x 8 changed pixels
    EXPECT_EQ(stored[i].width, 12) << i;
    EXPECT_EQ(stored[i].height, 8) << i;
    EXPECT_EQ(stored[i].top, 20) << i;
    // The earlier picture has to stay on screen, because the small rectangle relies on it for
    // everything outside.
    EXPECT_EQ(stored[i].disposal, DISPOSE_DO_NOT) << i;
  }
  // What a player shows is still every frame whole.
  auto shown = read_animation_frames(path.string(), 100);
  ASSERT_TRUE(shown.ok()) << shown.error();
  ASSERT_EQ(shown->size(), 6u);
  // Compared by PSNR and not byte by byte, since a GIF's palette may shift colours slightly.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_GT(testing::psnr((*shown)[i].image, frames[i].image), 35.0) << i;
}

TEST_F(AnimatedJobTest, GifFramesThatTurnPixelsTransparentClearTheScreen) {
  AnimationFrames frames = moving_box_frames(3);
  // frame 1 makes the left half transparent: painting over cannot, so frame 0 is disposed
  for (std::uint32_t y = 0; y < 64; ++y) std::memset(frames[1].image.row(y), 0, 48 * 4);
  const fs::path path = out / "clear.gif";
  ASSERT_TRUE(encode_gif_frames(path.string(), frames, std::nullopt, std::nullopt, std::nullopt, std::nullopt).ok());
  const auto stored = stored_gif_frames(path);
  ASSERT_EQ(stored.size(), 3u);
  // A transparent GIF pixel leaves what is below it visible, so the only way to make a shown pixel
  // vanish is to clear frame 0 before frame 1 is drawn.
  EXPECT_EQ(stored[0].disposal, DISPOSE_BACKGROUND);
  // Disposal clears just the frame's own rectangle, so that rectangle must span the full width to
  // clear the left half.
  EXPECT_EQ(stored[0].width, 96);
  auto shown = read_animation_frames(path.string(), 100);
  ASSERT_TRUE(shown.ok()) << shown.error();
  for (std::size_t i = 0; i < 3; ++i) {
    // Pixel (5, 5) lies in the left half and above the box's rows, so it is transparent in frame 1
    // alone and must be opaque again in frame 2.
    EXPECT_EQ(pixel_rgba8((*shown)[i].image, 5, 5).a, i == 1 ? 0 : 255) << i;
    EXPECT_GT(testing::psnr((*shown)[i].image, frames[i].image), 30.0) << i;
  }
}

TEST_F(AnimatedJobTest, EveryGifFrameKeepsItsOwnDelayTheLastIncluded) {
  AnimationFrames frames;
  // All are multiples of 10 ms, so a GIF can hold them exactly. The long last value would reveal a
  // final frame that took over its neighbour's delay.
  const std::uint32_t delays[] = {100, 500, 30, 2000};
  for (std::uint32_t i = 0; i < 4; ++i)
    frames.push_back(solid_frame(16, 16, static_cast<std::uint8_t>(i * 60), delays[i]));
  const fs::path path = out / "hold.gif";
  ASSERT_TRUE(encode_gif_frames(path.string(), frames, std::nullopt, std::nullopt, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(probe_animation(path).durations,
            (std::vector<std::string>{"0.100000", "0.500000", "0.030000", "2.000000"}));
  // The same frames as an APNG, converted to GIF, keep the final hold too.
  const fs::path apng = out / "hold.png";
  ASSERT_TRUE(encode_apng_with_ffmpeg({"ffmpeg", work.path()}, apng.string(), frames, std::nullopt).ok());
  ipc::ImageConversionParams params;
  params.input_path = apng.string();
  params.output_path = (out / "from_apng.gif").string();
  params.format = "gif";
  EventLog log;
  auto details = convert_image_as_animation(params, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(probe_animation(out / "from_apng.gif").durations,
            (std::vector<std::string>{"0.100000", "0.500000", "0.030000", "2.000000"}));
}

// An animated PNG keeps its frames under its own extension and under a name that image2
// would take for a sequence pattern; so do the details of one written under such a name.
TEST_F(AnimatedJobTest, AnimatedPngKeepsEveryFrameWhateverItsName) {
  const fs::path apng = nolu::testing::media_fixture(
      "five_200ms.apng", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=5:duration=1", "-plays", "0", "-f", "apng"});
  for (const char* name : {"anim.apng", "anim%03d.png"}) {
    fs::copy_file(apng, out / name);
    auto frames = read_animation_frames((out / name).string(), 100);
    ASSERT_TRUE(frames.ok()) << name << ": " << frames.error();
    ASSERT_EQ(frames->size(), 5u) << name;
    // The frames must report the file's own 200 ms and not the 100 passed to the call.
    for (const AnimationFrame& frame : *frames) EXPECT_EQ(frame.delay_ms, 200u) << name;
  }
  ipc::GifConversionArgs args;
  args.input_path = (out / "anim.apng").string();
  args.output_path = (out / "copy%03d.png").string();
  args.format = "apng";
  auto details = animated_apng_pipeline(args, EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  // The output name contains %03d, so the details are right only if the file was opened under that
  // literal name.
  EXPECT_EQ(details->format_names, "apng");
}

// A cut GIF (an unfinished download) keeps the frames read whole before the cut, as
// viewers show them; a frame cut short is left out, and without one whole frame the
// reading fails.
TEST_F(AnimatedJobTest, CutGifKeepsTheFramesBeforeTheCut) {
  const std::string whole = file_bytes(gif_20cs());
  const auto expected = read_animation_frames(gif_20cs().string(), 100);
  ASSERT_TRUE(expected.ok()) << expected.error();
  ASSERT_EQ(expected->size(), 5u);
  struct Case {
    const char* name;
    std::size_t cut;  // bytes cut off the end
    std::size_t frames;
  };
  // A GIF ends with a one-byte trailer, preceded by the zero byte that closes the last frame's
  // data. Cutting one byte loses just the trailer; cutting two leaves the fifth frame unfinished,
  // so four remain.
  for (const Case& c : {Case{"no trailer", 1, 5}, Case{"last frame cut short", 2, 4}}) {
    const fs::path cut = out / (std::string(c.name) + ".gif");
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() - c.cut);
    auto frames = read_animation_frames(cut.string(), 100);
    ASSERT_TRUE(frames.ok()) << c.name << ": " << frames.error();
    ASSERT_EQ(frames->size(), c.frames) << c.name;
    for (std::size_t i = 0; i < c.frames; ++i) {
      // Both sides are decoded from the same data, so the pixels must match exactly and the cut
      // may not disturb the earlier frames.
      EXPECT_EQ((*frames)[i].image.bytes, (*expected)[i].image.bytes) << c.name << " " << i;
      EXPECT_EQ((*frames)[i].delay_ms, 200u) << c.name << " " << i;
    }
  }
  const fs::path still =
      nolu::testing::media_fixture("still.gif", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1"});
  const std::string one = file_bytes(still);
  // The same two-byte cut on a one-frame GIF leaves its single frame unfinished, so there is
  // nothing whole to return.
  std::ofstream(out / "nothing_whole.gif", std::ios::binary) << one.substr(0, one.size() - 2);
  auto none = read_animation_frames((out / "nothing_whole.gif").string(), 100);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().starts_with("读取 GIF 帧失败: ")) << none.error();
}

}  // namespace
}  // namespace nolu::imaging
