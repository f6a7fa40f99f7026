/*
 * Checks the card of a media file, which joins its probe result with a thumbnail, and the decoding
 * of a video's pictures for an animation. A provider of callbacks stands between decoding and
 * rendering; the tests pass one that records the picture and the request, so pixels, sizes and the
 * order of calls can be checked without a real renderer. Videos and embedded covers reach
 * `render`, while image files go to `image_thumbnail`. The animation tests pass a sampler in the
 * same role. Later tests check that the chosen picture is upright and not needlessly black.
 */
#include "media/files/media_card.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

#include "media/decode/video_frames.h"
#include "media/media_fixtures.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {
namespace fs = std::filesystem;

// A renderer that records what it was handed and answers with the picture's size.
struct RecordingProvider {
  int renders = 0;
  int image_calls = 0;
  // Kept as a copy, because `render` receives the picture by reference. Each render replaces the
  // one before.
  RgbImage last_image;
  ThumbnailRequest last_request;

  // The callbacks hold a pointer to this recorder, so it has to outlive the provider and stay
  // where it is.
  ThumbnailProvider provider() {
    // `reserve` stays unset, so the tests that use this provider unchanged also show that decoding
    // works when there is nobody to ask for memory.
    ThumbnailProvider p;
    // The key is path, width or "-", and fit mode, such as "clip.mp4|320|cover". The height is
    // ignored, so this key would not tell two heights apart.
    p.cache_key = [](const std::string& path, std::optional<std::uint32_t> w, std::optional<std::uint32_t>,
                     const std::string& fit) { return path + "|" + (w ? std::to_string(*w) : "-") + "|" + fit; };
    p.render = [this](const RgbImage& image, const ThumbnailRequest& request) -> Result<ipc::ThumbnailResult> {
      ++renders;
      last_image = image;
      last_request = request;
      return ipc::ThumbnailResult{"thumb.jpg",  std::nullopt,         image.width,
                                  image.height, request.source_width, request.source_height};
    };
    p.image_thumbnail = [this](const std::string&, const std::optional<ipc::ThumbnailOptions>&,
                               JpegRowSink*) -> Result<std::optional<ipc::ThumbnailResult>> {
      ++image_calls;
      return std::optional<ipc::ThumbnailResult>{ipc::ThumbnailResult{"image.jpg", std::nullopt, 1, 1, 1, 1}};
    };
    return p;
  }
};

TEST(MediaCard, VideoCardRendersTheFirstPicture) {
  RecordingProvider recorder;
  // The upper-case mode is deliberate: the request and the cache key below both have to carry
  // "cover" in lower case.
  ipc::ThumbnailOptions options{320, std::nullopt, "COVER"};
  const std::string path = testing::h264_aac_mp4().string();
  auto card = probe_media_card(path, options, recorder.provider());
  ASSERT_TRUE(card.ok()) << card.error();
  EXPECT_EQ(card->probe.kind, "video");
  ASSERT_TRUE(card->thumbnail.has_value());
  EXPECT_EQ(recorder.renders, 1);
  EXPECT_EQ(recorder.last_image.width, 320u);
  EXPECT_EQ(recorder.last_image.height, 240u);
  // Three bytes for each pixel and no padding between rows: 320 * 240 * 3 = 230400.
  EXPECT_EQ(recorder.last_image.pixels.size(), 320u * 240u * 3u);
  EXPECT_EQ(recorder.last_request.fit_mode, "cover");
  EXPECT_EQ(recorder.last_request.width, 320u);
  EXPECT_EQ(recorder.last_request.cache_key, path + "|320|cover");
  EXPECT_EQ(recorder.last_request.source_width, 320u);
  // testsrc2's picture is not black: the copy carried real pixels.
  EXPECT_NE(std::count(recorder.last_image.pixels.begin(), recorder.last_image.pixels.end(), 0),
            static_cast<long>(recorder.last_image.pixels.size()));
}

TEST(MediaCard, AudioCardsAndCoverPictures) {
  RecordingProvider recorder;
  auto audio = probe_media_card(testing::sine_wav().string(), std::nullopt, recorder.provider());
  ASSERT_TRUE(audio.ok()) << audio.error();
  EXPECT_EQ(audio->probe.kind, "audio");
  EXPECT_FALSE(audio->thumbnail.has_value());
  // A sound file without a picture does not call the renderer at all, and its card is still a
  // success.
  EXPECT_EQ(recorder.renders, 0);

  auto cover = probe_media_card(fixtures::mp3_with_cover().string(), std::nullopt, recorder.provider());
  ASSERT_TRUE(cover.ok()) << cover.error();
  // An embedded cover makes a sound file count as video.
  EXPECT_EQ(cover->probe.kind, "video");
  ASSERT_TRUE(cover->thumbnail.has_value());
  // Without options the fit mode is "contain".
  EXPECT_EQ(recorder.last_request.fit_mode, "contain");
  EXPECT_EQ(recorder.last_image.width, 64u);
}

// A copy of `source` whose embedded PNG has its compressed picture data overwritten.
fs::path with_damaged_png(const fs::path& source, const fs::path& target) {
  std::ifstream in(source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The search for IDAT starts at the PNG signature, so the same four letters earlier in the file
  // can't be taken for the picture's data.
  const auto png = bytes.find("\x89PNG\r\n\x1a\n");
  const auto data = png == std::string::npos ? png : bytes.find("IDAT", png);
  EXPECT_NE(data, std::string::npos) << source;
  // EXPECT_NE records a failure but does not leave the function. Without this return the loop
  // would start from an offset computed from npos.
  if (data == std::string::npos) return target;
  // Starting 8 bytes after the "I" skips the four letters and the first four bytes of data; the
  // next 30 bytes are inverted. The file's length and the chunk headers stay the same, so the
  // container still opens and only the picture's decode fails.
  for (std::size_t i = data + 8; i < data + 38 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
  std::ofstream(target, std::ios::binary) << bytes;
  return target;
}

// A cover that fails to decode costs the card its picture, not the card itself.
TEST(MediaCard, DamagedCoverGivesACardWithoutPicture) {
  const fs::path flac =
      testing::media_fixture("cover.flac", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
                                            "-i", fixtures::png_image().string(), "-map", "0", "-map", "1", "-c:a",
                                            "flac", "-c:v", "copy", "-disposition:v", "attached_pic"});
  testing::TempDir dir;
  struct CoverCase {
    const char* name;
    fs::path file;
    bool thumbnail;
  };
  // Both cases come from the same FLAC file, so the inverted bytes are the only difference between
  // them.
  const std::vector<CoverCase> cases = {{"intact", flac, true},
                                        {"damaged", with_damaged_png(flac, dir / "damaged.flac"), false}};
  for (const auto& c : cases) {
    RecordingProvider recorder;
    auto card = probe_media_card(c.file.string(), std::nullopt, recorder.provider());
    ASSERT_TRUE(card.ok()) << c.name << ": " << card.error();
    EXPECT_EQ(card->thumbnail.has_value(), c.thumbnail) << c.name;
    const auto* video = std::get_if<ipc::VideoProbeDetails>(&card->probe.details.details);
    ASSERT_NE(video, nullptr) << c.name;
    // The sound stream is still counted when the cover is damaged, so the failed decode costs no
    // probe details.
    EXPECT_EQ(video->audio_stream_count, 1u) << c.name;
    // Called directly, the decoder reports a damaged cover as success with no value, the same
    // answer it gives for a file without a video stream.
    auto thumbnail = decode_video_thumbnail_frame(c.file.string(), 64, 64, "contain", "k", recorder.provider());
    ASSERT_TRUE(thumbnail.ok()) << c.name << ": " << thumbnail.error();
    EXPECT_EQ(thumbnail->has_value(), c.thumbnail) << c.name;
  }
}

TEST(MediaCard, ImageCardsUseTheImageThumbnail) {
  RecordingProvider recorder;
  auto card = probe_media_card(fixtures::gif_animation().string(), std::nullopt, recorder.provider());
  ASSERT_TRUE(card.ok()) << card.error();
  EXPECT_EQ(card->probe.kind, "image");
  // Image files go to the provider's own callback and are not handed to `render` as decoded
  // pixels.
  EXPECT_EQ(recorder.image_calls, 1);
  EXPECT_EQ(recorder.renders, 0);
  EXPECT_EQ(card->thumbnail->thumbnail_path, "image.jpg");
  // Without a provider the card has no thumbnail.
  auto bare = probe_media_card(fixtures::png_image().string(), std::nullopt, ThumbnailProvider{});
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_FALSE(bare->thumbnail.has_value());
  // The searched text is 17 characters long, so finding it at size - 17 shows that the thumbnail
  // is the card's last field and is written as null when absent.
  EXPECT_EQ(write_media_card(*bare).find("\"thumbnail\":null}"), write_media_card(*bare).size() - 17);
}

// A poster's decode asks the provider for its bytes before it decodes, with the stream's
// size, and holds them until the card is rendered; the stream probe asked before it, for its
// own decode, and gave its bytes back first. A refusal is the card's error.
TEST(MediaCard, APosterAsksForItsMemoryBeforeDecoding) {
  RecordingProvider recorder;
  auto counted = recorder.provider();
  std::vector<std::uint64_t> asked;
  // A weak pointer shows whether the lease is still held without keeping it alive itself; expired
  // means that the bytes were given back.
  std::weak_ptr<void> hold;
  bool held_while_rendering = false;
  counted.reserve = [&](std::uint64_t bytes, std::uint32_t width,
                        std::uint32_t height) -> Result<std::shared_ptr<void>> {
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 240u);
    // The lease of the stream probe has to be gone before the poster asks. Holding both would
    // count the same work twice against a limit.
    EXPECT_TRUE(hold.expired()) << "one ask at a time";
    asked.push_back(bytes);
    auto lease = std::make_shared<int>(0);
    hold = lease;
    // The returned pointer shares ownership with the local one, which ends here, so from now on
    // the caller alone keeps the lease alive.
    return std::shared_ptr<void>(lease);
  };
  // The recorder's callback is copied before it is replaced, so that the wrapper calls the
  // recorder and not itself.
  const auto render = counted.render;
  counted.render = [&](const RgbImage& image, const ThumbnailRequest& request) {
    held_while_rendering = !hold.expired();
    return render(image, request);
  };
  auto card = probe_media_card(testing::h264_aac_mp4().string(), std::nullopt, counted);
  ASSERT_TRUE(card.ok()) << card.error();
  ASSERT_EQ(asked.size(), 2u) << "the stream probe's, then the poster's";
  // 320 * 240 * 7 = 537600 bytes is a lower bound, since the decoder's own buffers may be counted
  // too.
  EXPECT_GE(asked[1], 320u * 240u * (3 + 4)) << "at least the picture's RGB and RGBA copies";
  EXPECT_TRUE(held_while_rendering);
  // The card is still alive at this point, so it must not hold the lease itself.
  EXPECT_TRUE(hold.expired()) << "given back with the card";

  counted.reserve = [](std::uint64_t, std::uint32_t, std::uint32_t) -> Result<std::shared_ptr<void>> {
    return err("no room");
  };
  // The count from the accepted run is remembered, so an equal count afterwards shows that a
  // refusal ends the work before any rendering.
  const int renders = recorder.renders;
  auto refused = probe_media_card(testing::h264_aac_mp4().string(), std::nullopt, counted);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "无法打开输入文件: no room") << "the stream probe's ask comes first";
  EXPECT_EQ(recorder.renders, renders);
}

TEST(MediaCard, FailuresOfTheFfmpegRoad) {
  testing::TempDir dir;
  std::ofstream(dir / "broken.mp4") << "not a video";
  RecordingProvider recorder;
  auto card = probe_media_card((dir / "broken.mp4").string(), std::nullopt, recorder.provider());
  ASSERT_FALSE(card.ok());
  EXPECT_EQ(card.error().rfind("无法打开输入文件: ", 0), 0u) << card.error();

  auto failing = recorder.provider();
  // A failing renderer fails the whole card with its text unchanged, unlike a cover that can't be
  // decoded, which only leaves the thumbnail empty.
  failing.render = [](const RgbImage&, const ThumbnailRequest&) -> Result<ipc::ThumbnailResult> {
    return err("render broke");
  };
  auto refused = probe_media_card(testing::h264_aac_mp4().string(), std::nullopt, failing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "render broke");

  // The failing provider is passed on purpose: had the sound file reached `render`, the result
  // would be an error and not an empty value.
  auto none = decode_video_thumbnail_frame(testing::sine_wav().string(), 100, 100, "contain", "k", failing);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
}

TEST(MediaCard, FrameToRgbImageSkipsPixelsOutsideThePlane) {
  // The frame is built by hand and owns no buffer, so there is nothing to release; `plane` has to
  // outlive its use.
  AVFrame frame{};
  std::vector<std::uint8_t> plane(2 * 6, 7);  // two rows of six bytes, but the picture claims 3 columns
  frame.width = 3;
  frame.height = 2;
  // Three columns need 9 bytes, but the rows start 6 apart. Pixel (x, y) is read at y * 6 + x * 3,
  // so the last one starts at 12, just past the plane's 12 bytes.
  frame.linesize[0] = 6;
  frame.data[0] = plane.data();
  RgbImage image = frame_to_rgb_image(&frame);
  ASSERT_EQ(image.pixels.size(), 18u);
  EXPECT_EQ(image.pixels[0], 7);
  EXPECT_EQ(image.pixels[3], 7);
  EXPECT_EQ(image.pixels[6], 7);   // row 0, column 2 reads bytes 6..8 of row 1: inside the plane
  EXPECT_EQ(image.pixels[15], 0);  // row 1, column 2 would read past the plane: stays black
}

// Keeps every picture's timestamp and stops after a given number when asked.
class CountingSampler : public FrameSampler {
 public:
  // Each call overwrites the size and delay, so after decoding they hold the last picture's
  // values. The default status lets decoding go on.
  Status sample(const FrameSamplingContext& context, const AVFrame*) override {
    ++kept_;
    width_ = context.target_width;
    height_ = context.target_height;
    delay_ = context.delay_ms;
    return {};
  }
  std::size_t kept_frames() const override { return kept_; }
  std::size_t kept_ = 0;
  int width_ = 0, height_ = 0;
  std::uint32_t delay_ = 0;
};

TEST(VideoFrames, DecodesAndDrainsEveryPicture) {
  CountingSampler sampler;
  // Only the width is given, so the height follows from the 320x240 source: 240 * 160 / 320 = 120.
  VideoFramesRequest request{testing::h264_aac_mp4().string(), 160, std::nullopt, "30", std::nullopt};
  auto decoded = decode_video_frames(request, sampler, [] { return false; });
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(sampler.kept_, 25u);  // 1 s at 25 fps, the decoder's delayed pictures included
  EXPECT_EQ(sampler.width_, 160);
  EXPECT_EQ(sampler.height_, 120);
  // The requested rate of 30 sets the delay, 1000 / 30 = 33 ms, but does not change how many
  // pictures are sampled: all 25 arrive.
  EXPECT_EQ(sampler.delay_, 33u);
}

TEST(VideoFrames, Failures) {
  CountingSampler sampler;
  VideoFramesRequest audio{testing::sine_wav().string(), {}, {}, {}, {}};
  // The missing video stream is found before any picture is decoded; a null cancel callback is
  // accepted here.
  EXPECT_EQ(decode_video_frames(audio, sampler, nullptr).error(), "未找到视频流");
  VideoFramesRequest video{testing::h264_aac_mp4().string(), {}, {}, {}, {}};
  // The callback asks to stop from its first call, so the sampler must not see a single picture.
  EXPECT_EQ(decode_video_frames(video, sampler, [] { return true; }).error(), "Task cancelled");
  EXPECT_EQ(sampler.kept_, 0u);
}

TEST(VideoFrames, DelayAndTargetSize) {
  struct DelayCase {
    std::optional<std::uint32_t> delay;
    std::optional<std::string> rate;
    std::uint32_t expected;
  };
  // A given delay wins over the rate, and 0 is raised to 1. Otherwise the delay is 1000 / rate,
  // kept within 1 to 1000: rate 0.5 would give 2000 and is held at 1000, and rate 2000 gives 1.
  // Spaces around the rate are ignored. An absent, empty, negative or unreadable rate gives 100.
  for (const auto& c : std::vector<DelayCase>{{std::nullopt, "25", 40},
                                              {std::nullopt, "30", 33},
                                              {std::nullopt, "0.5", 1000},
                                              {std::nullopt, "2000", 1},
                                              {std::nullopt, " 25 ", 40},
                                              {std::nullopt, "", 100},
                                              {std::nullopt, "fast", 100},
                                              {std::nullopt, "-5", 100},
                                              {0, "25", 1},
                                              {70, std::nullopt, 70},
                                              {std::nullopt, std::nullopt, 100}})
    EXPECT_EQ(animation_frame_delay(c.delay, c.rate), c.expected) << (c.rate ? *c.rate : "none");

  using Size = std::pair<std::uint32_t, std::uint32_t>;
  // With two limits the smaller scale wins: 480 / 1920 = 0.25 against 480 / 1080 = 0.44, so the
  // height is 1080 * 0.25 = 270.
  EXPECT_EQ(animation_target_size(1920, 1080, 480, 480), (Size{480, 270}));
  EXPECT_EQ(animation_target_size(1920, 1080, 480, std::nullopt), (Size{480, 270}));
  EXPECT_EQ(animation_target_size(1920, 1080, std::nullopt, 270), (Size{480, 270}));
  EXPECT_EQ(animation_target_size(1080, 1920, 480, 480), (Size{270, 480}));
  // The exact height would be 0.56; a side must not become 0, which no picture can have.
  EXPECT_EQ(animation_target_size(1920, 1080, 1, std::nullopt), (Size{1, 1}));
  EXPECT_EQ(animation_target_size(1920, 1080, std::nullopt, std::nullopt), (Size{1920, 1080}));
}

// ---------------------------------------------------------------- the picture shown

double mean_of(const RgbImage& image) {
  double sum = 0;
  for (std::uint8_t v : image.pixels) sum += v;
  // The mean runs over the bytes of all three channels, from 0 for black to 255 for white. An
  // empty picture gives 0 and avoids a division by zero.
  return image.pixels.empty() ? 0 : sum / image.pixels.size();
}
const std::uint8_t* pixel(const RgbImage& image, std::uint32_t x, std::uint32_t y) {
  // The row is widened before it is multiplied, so the offset is not computed in 32 bits. Nothing
  // is checked: x and y have to lie inside the picture, and the pointer is good only until the
  // pixels are replaced.
  return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
}

TEST(MediaCard, RotatedVideosShowUprightWhileTheProbeKeepsTheStoredSize) {
  // Blue with a red square in the stored top-left corner, turned 90 degrees counter-clockwise.
  const fs::path stored = testing::media_fixture(
      "card_stored.mp4",
      {"-f", "lavfi", "-i", "color=c=blue:size=320x176:rate=10:duration=1,drawbox=x=0:y=0:w=48:h=48:color=red:t=fill",
       "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  // The matrix is written by a stream copy (an encode drops the tag).
  const fs::path clip =
      testing::media_fixture("card_rotated.mp4", {"-i", stored.string(), "-c", "copy", "-metadata:s:v", "rotate=90"});
  RecordingProvider recorder;
  auto card = probe_media_card(clip.string(), std::nullopt, recorder.provider());
  ASSERT_TRUE(card.ok()) << card.error();
  // The quarter turn swaps the stored 320x176, both in the picture and in the source size sent
  // with the request.
  ASSERT_EQ(recorder.last_image.width, 176u);
  ASSERT_EQ(recorder.last_image.height, 320u);
  EXPECT_EQ(recorder.last_request.source_width, 176u);
  EXPECT_EQ(recorder.last_request.source_height, 320u);
  // Turned counter-clockwise, stored pixel (x, y) is shown at (y, 319 - x). The red square, 0 to
  // 47 both ways, lands in rows 272 to 319 at the left edge, so (10, 310) is red and (10, 10) is
  // blue.
  const std::uint8_t* bottom_left = pixel(recorder.last_image, 10, 320 - 10);
  const std::uint8_t* top_left = pixel(recorder.last_image, 10, 10);
  // Wide limits leave room for the colour changes of lossy H.264 with halved chroma.
  EXPECT_TRUE(bottom_left[0] > 150 && bottom_left[2] < 100);
  EXPECT_TRUE(top_left[2] > 150 && top_left[0] < 100);
  const auto* video = std::get_if<ipc::VideoProbeDetails>(&card->probe.details.details);
  ASSERT_NE(video, nullptr);
  // The probe keeps the size as stored, so it differs from the thumbnail's source size for a
  // turned video.
  EXPECT_EQ(video->width, 320u);
  EXPECT_EQ(video->height, 176u);
}

TEST(MediaCard, FadeInVideosAndTransparentPicturesAreNotBlack) {
  const fs::path fade = testing::media_fixture(
      "card_fade_in.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3,fade=in:st=0:d=0.6", "-c:v",
                           "libx264", "-pix_fmt", "yuv420p"});
  const fs::path clear = testing::media_fixture(
      "card_transparent.mov",
      {"-f", "lavfi", "-i", "color=c=black@0.0:size=64x48:rate=5:duration=1,format=rgba", "-c:v", "png"});
  RecordingProvider recorder;
  auto faded = decode_video_thumbnail_frame(fade.string(), 160, std::nullopt, "contain", "k", recorder.provider());
  ASSERT_TRUE(faded.ok()) << faded.error();
  // The fade lasts 0.6 s, 15 pictures at 25 fps, and starts from black. A mean above 30 shows that
  // the very first picture was not the one used.
  EXPECT_GT(mean_of(recorder.last_image), 30.0);
  auto transparent = probe_media_card(clear.string(), std::nullopt, recorder.provider());
  ASSERT_TRUE(transparent.ok()) << transparent.error();
  // The pixels are black with zero alpha, so dropping the alpha would give a mean near 0. Nearly
  // 255 shows that transparent parts are laid over white.
  EXPECT_GT(mean_of(recorder.last_image), 250.0);

  // A video dark all the way through still gives its first picture.
  const fs::path dark = testing::media_fixture(
      "card_dark.mp4",
      {"-f", "lavfi", "-i", "color=c=black:size=64x48:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  auto black =
      decode_video_thumbnail_frame(dark.string(), std::nullopt, std::nullopt, "contain", "k", recorder.provider());
  ASSERT_TRUE(black.ok()) << black.error();
  EXPECT_TRUE(black->has_value());
  // No brighter picture exists here, so the search for one has to end with a dark thumbnail and
  // not with an empty value.
  EXPECT_LT(mean_of(recorder.last_image), 20.0);
}

}  // namespace
}  // namespace nolu::media
