/*
 * Checks video conversion at two levels: the small functions that settle a request, rate control,
 * sizes, frame stamps and pixel shape, and whole jobs run through convert_video. The small tests
 * feed tables of inputs and compare exact results. The job tests make short clips with ffmpeg,
 * build a VideoConversionRequest through request_for, convert into a temporary folder and probe
 * the written file. An EventLog supplies the sink a job reports to, so progress, completion and
 * cancellation can be read back afterwards. Durations are compared within a tolerance because
 * encoders and containers shift stream ends slightly.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>
#include <fstream>
#include <sstream>

#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/files/media_details.h"
#include "support/test_env.h"
#include "transcode/job_fixtures.h"
#include "transcode/probe_output.h"
#include "transcode/video/video_black_stage.h"
#include "transcode/video/video_conversion.h"
#include "transcode/video/video_frame_stage.h"
#include "transcode/video/video_settings.h"
#include "transcode/video/video_stream.h"
#include "transcode/video/video_tick_stage.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;
using testing::decoded_video_frames;
using testing::EventLog;
using testing::probe_entry;
using testing::stream_span;

// Builds one picture and one tone of two seconds. The codec options go in after both inputs
// because ffmpeg applies options to the file named next, which is then the output; placed earlier
// they would be read as input options.
fs::path clip(const std::string& name, const std::string& rate, const std::vector<std::string>& codecs) {
  std::vector<std::string> args = {"-f",       "lavfi", "-i", "testsrc2=size=320x240:rate=" + rate + ":duration=2",
                                   "-f",       "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                                   "-shortest"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  return nolu::testing::media_fixture(name, args);
}
fs::path h264_aac_clip() {
  return clip("clip_2s.mp4", "25", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

// A hand-made request names its format as the page does: the output's extension.
VideoConversionRequest request_for(const fs::path& input, const fs::path& output) {
  // The output path has to be set before the format, which is read from it: "out.MKV" would give
  // the format "mkv" while the path keeps its capitals. Resolution, frame rate, encoder and tracks
  // stay at their defaults until a test sets them.
  VideoConversionRequest r;
  r.input_path = input.string();
  r.output_path = output.string();
  r.format = media::lower_extension(r.output_path);
  r.use_ultra_fast_speed = true;
  return r;
}

// ---------------------------------------------------------------- settings

// The task's request settled once; the job takes format and output as they are.
TEST(VideoConversionRequest, SettlesFormatAndOutput) {
  using O = std::optional<std::string>;
  // An absent optional and an empty string are different inputs here: an absent format is derived
  // from the input name, while a given "" is carried through and yields "/m/clip." with nothing
  // after the dot.
  struct Case {
    const char* what;
    std::string input;
    O format, output;
    std::string want_format, want_output;
  };
  // The escapes are raw UTF-8 bytes: c3 80 is a capital A with grave and c3 a0 its small form, so
  // lower-casing has to work on characters, not ASCII bytes. A lone e9 or ff is not valid UTF-8;
  // ef bf bd is the replacement character that stands in for the bad byte in a folder name.
  const Case cases[] = {
      {"the input's extension, lower-cased", "/m/Clip.MKV", O{}, O{}, "mkv", "/m/Clip.mkv"},
      {"beyond ASCII too", "/m/Clip.\xc3\x80VI", O{}, O{}, "\xc3\xa0vi", "/m/Clip.\xc3\xa0vi"},
      {"a format given", "/m/clip.mov", "webm", O{}, "webm", "/m/clip.webm"},
      {"an upper-case format: the name keeps it as written", "/m/clip.mov", "MKV", O{}, "mkv", "/m/clip.MKV"},
      {"a blank format is kept", "/m/clip.mov", "", O{}, "", "/m/clip."},
      {"no extension: mp4", "a/b", O{}, O{}, "mp4", "a/b.mp4"},
      {"a trailing dot names no extension", "/m/clip.", O{}, O{}, "mp4", "/m/clip.mp4"},
      {"a trailing slash: the last component, no extension", "/m/clip.mov/", O{}, O{}, "mp4", "/m/clip.mp4"},
      {"a stem that is not UTF-8 becomes output", "/m/caf\xe9.mov", O{}, O{}, "mov", "/m/output.mov"},
      {"a folder that is not UTF-8 is made UTF-8", "/m\xff/a.mov", O{}, O{}, "mov", "/m\xef\xbf\xbd/a.mov"},
      {"a bare name stays bare", "clip.mov", "mp4", O{}, "mp4", "clip.mp4"},
      {"in the root folder", "/clip.mov", O{}, O{}, "mov", "/clip.mov"},
      {"no input name", "", O{}, O{}, "mp4", "./output.mp4"},
      {"an output given is kept", "/m/clip.mov", "MKV", "/o/x.avi", "mkv", "/o/x.avi"},
      {"an empty output given is kept", "/m/clip.mov", O{}, "", "mov", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::VideoConversionArgs args;
    args.input_path = c.input;
    args.format = c.format;
    args.output_path = c.output;
    const VideoConversionRequest r = video_conversion_request(args).value();
    EXPECT_EQ(r.input_path, c.input);
    EXPECT_EQ(r.format, c.want_format);
    EXPECT_EQ(r.output_path, c.want_output);
  }
}

// Runs the edit after the mp4 defaults are in place, so a row may override them too. The {1} is
// the list of source audio stream indexes, here a single one. The plain function pointer accepts
// lambdas that capture nothing.
ConvertVideoSettings settings_with(void (*edit)(VideoConversionRequest&)) {
  VideoConversionRequest r;
  r.output_path = "out.mp4";
  r.format = "mp4";
  edit(r);
  return resolve_output_container(r, {1});
}

// The units differ between the two sides: the request's bit rates are in kilobits, while
// decoder_bit_rate and the planned bit_rate are in bits per second, so a requested 2500 is
// expected as 2500000.
struct RateCase {
  const char* name;
  void (*edit)(VideoConversionRequest&);
  const char* encoder;
  std::int64_t decoder_bit_rate;
  const char* rc_mode;
  std::optional<std::int64_t> bit_rate;
  // An ordered list of name and value pairs, compared as a whole: an extra option, an absent one
  // or a changed order fails the row.
  EncoderOptions options;
};

TEST(VideoRateControl, TableOfCases) {
  // With no mode named, a requested bit rate selects vbr and its absence crf, except where
  // hardware was asked for: there the input's 900000 is used as vbr. The buffer is twice the
  // rounded maximum: 1234567 becomes 1235k and then 2470k, while bit_rate keeps the unrounded
  // number. In crf mode bit_rate stays empty even when the input's rate is known, and the vp9 row
  // expects no crf option.
  const RateCase cases[] = {
      {"defaults",
       [](VideoConversionRequest&) {},
       "libx264",
       0,
       "crf",
       std::nullopt,
       {{"preset", "slow"}, {"crf", "23"}}},
      {"x265 default crf",
       [](VideoConversionRequest&) {},
       "libx265",
       0,
       "crf",
       std::nullopt,
       {{"preset", "slow"}, {"crf", "28"}}},
      {"vbr from bit rate",
       [](VideoConversionRequest& r) { r.video_bitrate = 2500; },
       "libx264",
       0,
       "vbr",
       2500000,
       {{"preset", "slow"}, {"maxrate", "2500k"}, {"bufsize", "5000k"}}},
      {"cbr capitals",
       [](VideoConversionRequest& r) {
         // The mode is matched without regard to case. The floor follows the target and the buffer
         // follows the maximum: 4000 gives minrate 4000k, and 6000 gives maxrate 6000k and bufsize
         // 12000k.
         r.rc_mode = "CBR";
         r.video_bitrate = 4000;
         r.max_bitrate = 6000;
       },
       "libx264",
       0,
       "cbr",
       4000000,
       {{"preset", "slow"}, {"nal-hrd", "cbr"}, {"minrate", "4000k"}, {"maxrate", "6000k"}, {"bufsize", "12000k"}}},
      {"cbr from input rate",
       [](VideoConversionRequest& r) { r.rc_mode = "cbr"; },
       "libx264",
       1234567,
       "cbr",
       1234567,
       {{"preset", "slow"}, {"nal-hrd", "cbr"}, {"minrate", "1235k"}, {"maxrate", "1235k"}, {"bufsize", "2470k"}}},
      {"abr is vbr",
       [](VideoConversionRequest& r) { r.rc_mode = "abr"; },
       "libx264",
       0,
       "vbr",
       std::nullopt,
       {{"preset", "slow"}}},
      {"crf on vp9",
       [](VideoConversionRequest& r) { r.rc_mode = "crf"; },
       "libvpx-vp9",
       800000,
       "crf",
       std::nullopt,
       {{"preset", "slow"}}},
      {"hardware requested, software found",
       [](VideoConversionRequest& r) { r.use_hardware_acceleration = true; },
       "libx264",
       900000,
       "vbr",
       900000,
       {{"maxrate", "900k"}, {"bufsize", "1800k"}}},
      {"ultrafast, gop, blank tune",
       [](VideoConversionRequest& r) {
         // The ultra-fast flag replaces the "slow" preset. A tune of a single space counts as
         // none, so no tune option may appear in the plan.
         r.use_ultra_fast_speed = true;
         r.gop_size = 48;
         r.tune = " ";
         r.profile = "high";
       },
       "libx264",
       0,
       "crf",
       std::nullopt,
       {{"preset", "ultrafast"}, {"g", "48"}, {"profile", "high"}, {"crf", "23"}}},
  };
  for (const RateCase& c : cases) {
    const ConvertVideoSettings s = settings_with(c.edit);
    // The container and the 25 fps rate are the same for every row; they matter for the MPEG-2
    // test below, not for these encoders' expected options.
    const RateControlPlan plan = plan_rate_control(s, RateControlInputs{c.encoder, "mp4", 25, c.decoder_bit_rate});
    EXPECT_EQ(plan.rc_mode, c.rc_mode) << c.name;
    EXPECT_EQ(plan.bit_rate, c.bit_rate) << c.name;
    EXPECT_EQ(plan.options, c.options) << c.name;
  }
}

// The keyframe distance is 0.6 seconds of frames: 25 x 0.6 is 15 and 30 x 0.6 is 18. A distance
// taken from a constant rate would pass one half of the test and fail the other.
TEST(VideoRateControl, Mpeg2KeyframeIntervalFollowsTheRequestedRate) {
  const ConvertVideoSettings s = settings_with([](VideoConversionRequest&) {});
  const auto at25 = plan_rate_control(s, RateControlInputs{"mpeg2video", "vob", 25, 0});
  const auto at30 = plan_rate_control(s, RateControlInputs{"mpeg2video", "vob", 30, 0});
  EXPECT_EQ(
      at25.options,
      (EncoderOptions{{"preset", "slow"}, {"g", "15"}, {"maxrate", "9000k"}, {"minrate", "0k"}, {"bufsize", "1835k"}}));
  // Reads the second option by position, which holds because the preset comes first, as the full
  // list above pins down.
  EXPECT_EQ(at30.options[1], (std::pair<std::string, std::string>{"g", "18"}));
}

TEST(VideoSettings, SizesRatesAndContainers) {
  // The first two arguments are the source size, which is the fallback. Spaces around the numbers
  // and a plus sign are accepted, but the separator has to be a small x and both sides positive,
  // so "1920X1080" and "0x720" give 320x240 back.
  EXPECT_EQ(resolve_output_size(320, 240, "1280x720"), (std::pair{1280, 720}));
  EXPECT_EQ(resolve_output_size(320, 240, " +640 x 360 "), (std::pair{640, 360}));
  for (const char* bad : {"Original", "1280*720", "1920X1080", "1920x", "0x720", "abc"})
    EXPECT_EQ(resolve_output_size(320, 240, std::string(bad)), (std::pair{320, 240})) << bad;
  // Odd sizes, typed or the input's, are made even for 4:2:0 only.
  EXPECT_EQ(fit_size_to_pixel_format({321, 241}, AV_PIX_FMT_YUV420P), (std::pair{320, 240}));
  // NV12 also halves its chroma in both directions, so an odd side would leave half a sample; it
  // is rounded down, 321 to 320. With 4:4:4 every pixel has its own chroma and odd sides stay.
  EXPECT_EQ(fit_size_to_pixel_format({321, 241}, AV_PIX_FMT_NV12), (std::pair{320, 240}));
  EXPECT_EQ(fit_size_to_pixel_format({321, 241}, AV_PIX_FMT_YUV444P), (std::pair{321, 241}));

  // With no rate requested the source's rate is used, the time base is its inverse, and
  // source_timing tells the caller that the frames keep their own time stamps.
  const auto original = resolve_output_frame_rate(std::nullopt, {25, 1});
  EXPECT_EQ(original.time_base.num, 1);
  EXPECT_EQ(original.time_base.den, 25);
  EXPECT_TRUE(original.source_timing);
  // The converter page sends the media details' two-decimal text: the source's own rate
  // keeps the source's timing; another decimal is the NTSC rate it names, a whole number
  // or hundredths. (A reading of "29.97" as not-a-number, giving 30/1, made every NTSC
  // film judder.) Unreadable text and rates outside 1..240 stay 30/1.
  struct RateCase {
    const char* text;
    AVRational input;
    AVRational want;
    bool source_timing;
  };
  // The same text can mean two things depending on the input: "23.98" is the rounded form of
  // 24000/1001, so it keeps the timing of a source at that rate but asks a 25 fps source for a
  // real change. "12.5" is reduced to 25/2. Unlike a size, a rate with a leading space counts as
  // unreadable.
  const RateCase cases[] = {
      {"25.00", {25, 1}, {25, 1}, true},
      {"59.94", {60000, 1001}, {60000, 1001}, true},
      {"23.98", {24000, 1001}, {24000, 1001}, true},
      {"original", {30000, 1001}, {30000, 1001}, true},
      {"29.97", {25, 1}, {30000, 1001}, false},
      {"23.98", {25, 1}, {24000, 1001}, false},
      {"59.94", {25, 1}, {60000, 1001}, false},
      {"25.00", {30, 1}, {25, 1}, false},
      {"12.5", {25, 1}, {25, 2}, false},
      {"+24", {25, 1}, {24, 1}, false},
      {"0", {25, 1}, {30, 1}, false},
      {"-5", {25, 1}, {30, 1}, false},
      {"300", {25, 1}, {30, 1}, false},
      {"300.00", {25, 1}, {30, 1}, false},
      {" 30", {25, 1}, {30, 1}, false},
      {"abc", {25, 1}, {30, 1}, false},
      {"2.5.1", {25, 1}, {30, 1}, false},
  };
  for (const RateCase& c : cases) {
    const auto r = resolve_output_frame_rate(std::string(c.text), c.input, c.input);
    // Numerator and denominator are compared separately, so an equal but unreduced fraction such
    // as 50/4 for 25/2 would fail.
    EXPECT_EQ(r.rate.num, c.want.num) << c.text;
    EXPECT_EQ(r.rate.den, c.want.den) << c.text;
    EXPECT_EQ(r.source_timing, c.source_timing) << c.text;
  }

  // The container is the settled format as it is, whatever the output is called.
  auto named = [](std::string output_path, std::string format) {
    VideoConversionRequest request;
    request.output_path = std::move(output_path);
    request.format = std::move(format);
    return request;
  };
  EXPECT_EQ(resolve_output_container(named("a/b.MKV", "mp4"), {}).format, "mp4");
  // The list {1, 2} holds container-wide stream indexes, not positions among the audio streams:
  // the second track must point at source stream 2. Tracks nobody configured get the container's
  // own codec, libopus for webm.
  const auto webm = resolve_output_container(named("x", "webm"), {1, 2});
  EXPECT_EQ(webm.format, "webm");
  ASSERT_EQ(webm.audio_tracks.size(), 2u);
  EXPECT_EQ(webm.audio_tracks[1].codec, "libopus");
  EXPECT_EQ(webm.audio_tracks[1].source_stream_index, 2u);
  // The default video encoder name does not follow the container; a conversion to webm has to name
  // vp9 itself, as the webm row of the matrix below does.
  EXPECT_EQ(webm.video_encoder, "h264");
}

TEST(VideoBlackTrack, FrameRateAndCount) {
  // Whole numbers alone are read for a black track; "25.5" falls back to 30 as unreadable text
  // does, unlike the rates of a real picture above.
  for (const char* thirty : {"", "original", "+", "-", "abc", "25.5"})
    EXPECT_EQ(black_track_frame_rate(std::string(thirty)), 30) << thirty;
  EXPECT_EQ(black_track_frame_rate(std::nullopt), 30);
  EXPECT_EQ(black_track_frame_rate(std::string("25")), 25);
  // A part of a frame counts as a full one so the picture is never shorter than the sound: 10.01 x
  // 30 is 300.3 and gives 301. A length or rate of zero gives no frames.
  EXPECT_EQ(black_frame_total(10.01, 30), 301);
  EXPECT_EQ(black_frame_total(0, 30), 0);
  EXPECT_EQ(black_frame_total(5, 0), 0);
}

TEST(VideoBlackTrack, BlackForEveryPixelFormat) {
  for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_P010LE,
                               AV_PIX_FMT_YUVA420P, AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV444P12LE}) {
    media::FramePtr frame = media::make_frame();
    // Format and size have to be set before av_frame_get_buffer, which works out the planes and
    // line sizes from them. 5x3 is odd both ways, so subsampled planes need rounding up.
    frame->format = format;
    frame->width = 5;
    frame->height = 3;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 32), 0);
    fill_black(frame.get());
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    for (int c = 0; c < d->nb_components; ++c) {
      // In YUV formats components 1 and 2 are colour differences whose neutral value is the middle
      // of the range. In RGB the same numbers are colours that have to be zero, hence the test of
      // the flag.
      const bool chroma = !(d->flags & AV_PIX_FMT_FLAG_RGB) && (c == 1 || c == 2);
      const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) && c == d->nb_components - 1;
      const int depth = d->comp[c].depth;
      // Alpha has to be opaque, the largest value: 255 at 8 bits. Chroma sits at half range: 128
      // at 8 bits, 512 at 10 and 2048 at 12. Luma and RGB components are expected at 0.
      const std::uint16_t want = alpha ? (1 << depth) - 1 : chroma ? 1 << (depth - 1) : 0;
      // The last column and row of the odd size included.
      const int w = chroma ? AV_CEIL_RSHIFT(5, d->log2_chroma_w) : 5;
      // For 4:2:0 the 5x3 picture has chroma planes of 3x2, rounded up. A fill that divided with
      // plain integer halves would cover 2x1 and leave the last column and row unwritten.
      const int h = chroma ? AV_CEIL_RSHIFT(3, d->log2_chroma_h) : 3;
      std::vector<std::uint16_t> row(w);
      // Reads the last row of the component into 16-bit elements, as the final 2 asks. The
      // descriptor handles interleaving and bit position, so P010, which keeps its 10 bits at the
      // top of each word, yields the same numbers as planar 10-bit.
      av_read_image_line2(row.data(), const_cast<const std::uint8_t**>(frame->data), frame->linesize, d, 0, h - 1, c, w,
                          0, 2);
      for (int x = 0; x < w; ++x) EXPECT_EQ(row[x], want) << av_get_pix_fmt_name(format) << " component " << c;
    }
  }
}

// ---------------------------------------------------------------- time stamps

VideoStreamProcessor stamping(AVRational in, AVRational enc, bool drop) {
  // Sets just the clocks and the drop rule; the start offset, the duration and the frame counter
  // keep their initial values, and tests that need them assign them afterwards. stamp_frame
  // changes the processor, so each sequence of stamps starts from a new one.
  VideoStreamProcessor p;
  p.input_time_base = in;
  p.encoder_time_base = enc;
  p.drop_surplus_frames = drop;
  return p;
}

TEST(VideoFrameStamps, RescaleRepeatAndDrop) {
  // 512 units of 1/12800 second are 40 ms, one tick at 25 fps. A frame without any time stamp
  // takes the tick after the last one.
  VideoStreamProcessor same = stamping({1, 12800}, {1, 25}, false);
  EXPECT_EQ(stamp_frame(same, 0), 0);
  EXPECT_EQ(stamp_frame(same, 512), 1);
  EXPECT_EQ(stamp_frame(same, 1024), 2);
  EXPECT_EQ(stamp_frame(same, 1024), 3);  // a genuine duplicate moves on by one
  EXPECT_EQ(stamp_frame(same, std::nullopt), 4);

  // 60 fps input at 30: every second frame lands on a tick already taken and is dropped.
  VideoStreamProcessor faster = stamping({1, 15360}, {1, 30}, true);
  std::vector<std::int64_t> kept;
  // Each step is half a tick: 256/15360 second against 1/30. The positions 0, 0.5, 1, 1.5 and on
  // round to 0, 1, 1, 2, 2, 3, 3, 4, so frames 2, 4 and 6 find their tick taken and come back
  // empty.
  for (int i = 0; i < 8; ++i)
    if (auto r = stamp_frame(faster, i * 256)) kept.push_back(*r);
  // Rounded to nearest, as FFmpeg's fps filter rounds: the frame halfway to a tick takes it.
  EXPECT_EQ(kept, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  // Dropped frames do not count: eight went in and five were kept.
  EXPECT_EQ(faster.frame_count, 5u);
  // A frame with the same input stamp as the one before is treated as a duplicate to keep, even
  // while dropping is on; being dropped needs a different stamp that rounds to a taken tick.
  EXPECT_EQ(stamp_frame(faster, 7 * 256), 5);  // a repeated time stamp still moves on

  // A tick is 100 ms. 800 lies past the offset, so 300 ms remain and give tick 3, whereas 200
  // would turn negative if the 500 were subtracted and is used as it is.
  VideoStreamProcessor offset = stamping({1, 1000}, {1, 10}, false);
  offset.start_pts = 500;
  EXPECT_EQ(stamp_frame(offset, 200), 2);  // below the offset: absolute
  EXPECT_EQ(stamp_frame(offset, 800), 3);
}

// One damaged time stamp flings a frame days past the input's end: it is stamped right
// after the frame before, and the frames after it keep their own times. Gaps that stay
// within the input's length, and leaps in an input of unknown length, are followed.
TEST(VideoFrameStamps, StrayStampFarPastTheEndIsNotFollowed) {
  struct Case {
    const char* name;
    double duration_seconds;
    std::int64_t pts, next_pts;    // ms, after frames at 0, 40 and 80
    std::int64_t want, want_next;  // stamps at 25 fps
  };
  // A tick is 40 ms and the earlier frames hold ticks 0, 1 and 2. Followed, the far stamp lands on
  // 1073741944 / 40, rounded to 26843549, and the frame at 160 ms can then only move on by one.
  // Not followed, it takes tick 3 and the next frame gets its true tick, 160 / 40 = 4. A negative
  // duration means unknown.
  const Case cases[] = {
      {"flung days ahead, then back", 3.0, 1073741824 + 120, 160, 3, 4},
      {"a gap within the input", 30.0, 20000, 20040, 500, 501},
      {"length unknown", -1.0, 1073741824 + 120, 160, 26843549, 26843550},
  };
  for (const Case& c : cases) {
    VideoStreamProcessor p = stamping({1, 1000}, {1, 25}, false);
    p.duration_seconds = c.duration_seconds;
    for (std::int64_t pts : {0, 40, 80}) stamp_frame(p, pts);
    EXPECT_EQ(stamp_frame(p, c.pts), c.want) << c.name;
    EXPECT_EQ(stamp_frame(p, c.next_pts), c.want_next) << c.name;
  }
}

// The frames a tick stage shows, as (index of the frame given, tick), for frames given at
// `pts` (input clock 1/1000) with `own_length` each.
std::vector<std::pair<std::int64_t, std::int64_t>> ticks_shown(const TickClock& clock,
                                                               const std::vector<std::int64_t>& pts,
                                                               std::int64_t own_length) {
  // Drives the stage in the order it needs: take for every frame in time order, then finish once
  // to release the frame still being held. Leaving out finish would lose the end of the picture.
  TickStage stage(clock);
  std::vector<std::pair<std::int64_t, std::int64_t>> shown;
  const TickStage::Show show = [&](AVFrame* frame, std::int64_t tick) -> job::JobStatus {
    shown.emplace_back(frame->pts, tick);
    return {};
  };
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // A new frame is made on every pass and released at its end, so the stage has to keep its own
    // reference to any frame it shows later.
    media::FramePtr frame = media::make_frame();
    frame->format = AV_PIX_FMT_GRAY8;
    frame->width = frame->height = 2;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    frame->pts = static_cast<std::int64_t>(i);  // which frame it is, read back above
    // The tick is worked out by the stage itself and handed back in. At ten ticks a second, frames
    // at 0, 40, 80 and 120 ms fall on ticks 0, 0, 1 and 1: the second replaces the first before
    // tick 0 is shown, and the fourth replaces the third.
    EXPECT_TRUE(stage.take(frame.get(), pts[i], stage.tick_of(pts[i]), own_length, show).ok());
  }
  EXPECT_TRUE(stage.finish(show).ok());
  EXPECT_EQ(stage.shown(), shown.size());
  return shown;
}

// Each tick shows the last frame not after it (rounded to nearest), as the fps filter
// does: a frame is held across a gap until the next one, the last one until its own
// length (or the source) ends; frames closer than the ticks give way to the later one;
// a lone frame of unknown length is shown once.
TEST(VideoTickStage, HoldsFramesAcrossGapsAndLeavesOutTheCrowded) {
  using Shown = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // Frame 0 is repeated on ticks 0 to 14, until frame 1 takes over at 15 seconds. Frame 1 lasts
  // one tick, which also ends the 16 second source, so nothing may follow.
  Shown held;
  for (std::int64_t tick = 0; tick < 15; ++tick) held.emplace_back(0, tick);
  held.emplace_back(1, 15);
  EXPECT_EQ(ticks_shown({.input_time_base = {1, 1000}, .tick = {1, 1}, .duration_seconds = 16}, {0, 15000}, 1000),
            held);
  // 25 fps at 10: 0.4 tick apart.
  EXPECT_EQ(
      ticks_shown({.input_time_base = {1, 1000}, .tick = {1, 10}, .duration_seconds = 0.16}, {0, 40, 80, 120}, 40),
      (Shown{{1, 0}, {3, 1}}));
  // 500 ms is halfway between ticks 0 and 1 and rounds up to 1. Neither the frame's length nor the
  // source's is given, so there is no end to hold it to.
  EXPECT_EQ(ticks_shown({.input_time_base = {1, 1000}, .tick = {1, 1}}, {500}, 0), (Shown{{0, 1}}));
}

TEST(VideoFilterGraph, TrailingSemicolonAndParseErrors) {
  // The text may end in a semicolon, as the watermark chain in the job test below does, and still
  // has to parse.
  auto graph = build_video_filter_graph(64, 48, AV_PIX_FMT_YUV420P, {1, 25}, {25, 1}, "[in]null[out];");
  EXPECT_TRUE(graph.ok()) << graph.error();
  auto bad = build_video_filter_graph(64, 48, AV_PIX_FMT_YUV420P, {1, 25}, {0, 1}, "drawtext=");
  ASSERT_FALSE(bad.ok());
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test. The wording after the prefix comes from the parser and is left open.
  EXPECT_EQ(bad.error().rfind("解析视频水印 filter 失败: ", 0), 0u) << bad.error();
}

// ---------------------------------------------------------------- jobs

void expect_durations_kept(const fs::path& input, const fs::path& output) {
  // Measures each stream by itself, so sound and picture that drift apart are noticed even when
  // the file's overall length looks right. The tolerance of 0.1 second is two and a half frames at
  // 25 fps.
  const double in_video = stream_span(input, "v:0");
  EXPECT_GT(decoded_video_frames(output), 0) << output;
  EXPECT_NEAR(stream_span(output, "v:0"), in_video, 0.1) << output;
  EXPECT_NEAR(stream_span(output, "a:0"), stream_span(input, "a:0"), 0.1) << output;
}

// Requires at least one progress event before the completing one, which has to be last and the
// sole one of its type. The size is asserted first because the loop bound and back() depend on it;
// a failed assertion leaves this helper, not the calling test.
void expect_progress_then_complete(const EventLog& log, const std::string& path) {
  ASSERT_GE(log.events.size(), 2u);
  for (std::size_t i = 0; i + 1 < log.events.size(); ++i) {
    EXPECT_EQ(log.events[i].type, "progress");
    EXPECT_GE(*log.events[i].progress, 0.0);
    EXPECT_LE(*log.events[i].progress, 100.0);
  }
  EXPECT_EQ(log.events.back().type, "complete");
  EXPECT_EQ(log.events.back().output_path, path);
}

struct MatrixCase {
  const char* name;
  // A function rather than a path: the table is built when the tests are registered, and the clip
  // should be encoded only when its test runs.
  fs::path (*input)();
  const char* extension;
  // Left empty, the request names no encoder and the job's default applies.
  std::optional<std::string> video_encoder;
  const char* video_codec;
  const char* audio_codec;
};
// Found by googletest through the namespace of MatrixCase, so it has to stay beside the struct;
// without it a failing parameter would be printed as raw bytes.
void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

fs::path mkv_clip() { return clip("clip_2s.mkv", "25", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}); }
fs::path webm_clip() {
  return clip("clip_2s.webm", "25", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"});
}

class VideoFormats : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(VideoFormats, DecodesFullyWithDurationsKept) {
  const MatrixCase& c = GetParam();
  nolu::testing::TempDir dir;
  const fs::path input = c.input();
  const fs::path output = dir / (std::string("out.") + c.extension);
  VideoConversionRequest r = request_for(input, output);
  r.video_encoder = c.video_encoder;
  EventLog log;
  // The sink has to outlive the call, and the log is read only once the job has returned.
  auto details = convert_video(r, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  expect_progress_then_complete(log, output.string());
  // libavformat gives mp4 and mov one shared list of names, so equality with the bare extension
  // shows that the details carry a single resolved name.
  EXPECT_EQ(details->format_names, c.extension);
  ASSERT_EQ(details->streams.size(), 2u);
  EXPECT_EQ(details->streams[0].codec_type, "audio");  // audio first, then the video
  EXPECT_EQ(details->streams[1].codec_type, "video");
  EXPECT_EQ(probe_entry(output, "v:0", "codec_name"), c.video_codec);
  EXPECT_EQ(probe_entry(output, "a:0", "codec_name"), c.audio_codec);
  expect_durations_kept(input, output);
}

// The last argument turns each row's name into the test's suffix, which googletest requires to be
// unique and made of letters, digits and underscores. WebM takes neither H.264 nor AAC, hence vp9
// and opus in that row.
INSTANTIATE_TEST_SUITE_P(Matrix, VideoFormats,
                         ::testing::Values(MatrixCase{"mp4_to_mkv", h264_aac_clip, "mkv", std::nullopt, "h264", "aac"},
                                           MatrixCase{"mp4_to_webm", h264_aac_clip, "webm", "vp9", "vp9", "opus"},
                                           MatrixCase{"mp4_to_mov", h264_aac_clip, "mov", std::nullopt, "h264", "aac"},
                                           MatrixCase{"mp4_to_avi", h264_aac_clip, "avi", std::nullopt, "h264", "aac"},
                                           MatrixCase{"webm_to_mp4", webm_clip, "mp4", std::nullopt, "h264", "aac"},
                                           MatrixCase{"mkv_to_mp4", mkv_clip, "mp4", std::nullopt, "h264", "aac"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertVideo, MkvWithoutStreamDurationsReportsSaneProgress) {
  nolu::testing::TempDir dir;
  const fs::path output = dir / "out.mp4";
  EventLog log;
  auto details = convert_video(request_for(mkv_clip(), output), log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  expect_progress_then_complete(log, output.string());
  // The last event is the completion, so the one before it is the final progress report. A report
  // without a number counts as 0 and fails, where reading an empty optional would be undefined.
  EXPECT_GT(log.events[log.events.size() - 2].progress.value_or(0), 90.0);
}

TEST(ConvertVideo, AudioOnlyInputGetsABlackPictureOfItsLength) {
  nolu::testing::TempDir dir;
  const fs::path input = testing::tone_file("mp3", 44100, 2, 2.0, {"-c:a", "libmp3lame"});
  const fs::path output = dir / "out.mp4";
  VideoConversionRequest r = request_for(input, output);
  r.resolution = "321x241";  // odd: made even for the 4:2:0 encoder
  EventLog log;
  auto details = convert_video(r, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  ASSERT_EQ(details->streams.size(), 2u);
  EXPECT_EQ(details->streams[1].codec_type, "video");
  // No frame rate was requested, so the black picture runs at the default of 30.
  EXPECT_EQ(details->streams[1].frame_rate, "30.00");
  EXPECT_EQ(details->streams[1].width, 320u);
  EXPECT_EQ(probe_entry(output, "a:0", "codec_name"), "aac");
  // The expected count comes from the output's own duration, because MP3 and AAC padding can make
  // the sound slightly longer than 2 seconds, and a part of a frame is rounded up.
  EXPECT_EQ(decoded_video_frames(output), black_frame_total(details->duration, 30));
  EXPECT_NEAR(stream_span(output, "v:0"), details->duration, 0.1);
  EXPECT_NEAR(stream_span(output, "a:0"), stream_span(input, "a:0"), 0.1);
  EXPECT_EQ(log.events.back().type, "complete");
}

// A copy of a transport stream without the packets of one PID.
fs::path without_transport_packets(const fs::path& source, int pid, const fs::path& to) {
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  // Transport stream packets are 188 bytes long. A shorter piece at the end makes the read fail
  // and is not copied.
  for (char packet[188]; in.read(packet, sizeof packet);) {
    // Plain char may be signed, and a byte from 0x80 up would then spread its sign bit over the
    // computed PID.
    const auto byte = [&](int i) { return static_cast<unsigned char>(packet[i]); };
    // The PID has 13 bits: the low five of the second byte and the whole third. The mask removes
    // the three flag bits above them; 01 and 02 give 0x102.
    const int packet_pid = ((byte(1) & 0x1f) << 8) | byte(2);
    if (packet_pid != pid) out.write(packet, sizeof packet);
  }
  return to;
}

// A broadcast recording whose second audio stream carried no packets: FFmpeg lists it
// from the tables alone, with 0 channels. The conversion leaves it out and converts the
// rest; asked for by index, it still fails the job.
TEST(ConvertVideo, AudioStreamWithoutPacketsIsLeftOut) {
  const fs::path two_audio =
      nolu::testing::media_fixture("two_audio.ts", {"-f",   "lavfi", "-i",   "testsrc2=size=160x120:rate=25:duration=1",
                                                    "-f",   "lavfi", "-i",   "sine=duration=1:sample_rate=48000",
                                                    "-f",   "lavfi", "-i",   "sine=f=880:duration=1:sample_rate=48000",
                                                    "-map", "0",     "-map", "1",
                                                    "-map", "2",     "-c:v", "mpeg2video",
                                                    "-c:a", "mp2",   "-f",   "mpegts"});
  ASSERT_FALSE(two_audio.empty());
  nolu::testing::TempDir dir;
  // FFmpeg's transport stream muxer numbers its streams from 0x100 in mapping order: video 0x100,
  // first audio 0x101, second 0x102. The tables travel on other PIDs, so the stream stays
  // announced without any data.
  const fs::path input = without_transport_packets(two_audio, 0x102, dir / "phantom_audio.ts");
  const std::string channels = probe_entry(input, "a:1", "channels");  // once more for the program
  // Confirms the premise before converting: were the channel count still known, the rest would
  // pass without touching the case. Only the first line is compared because the value is printed
  // twice.
  ASSERT_EQ(channels.substr(0, channels.find('\n')), "0");
  const fs::path output = dir / "out.mp4";
  auto details = convert_video(request_for(input, output), EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  // The selector "a" covers all audio streams, so a second track would add a line and break the
  // equality.
  EXPECT_EQ(probe_entry(output, "a", "codec_name"), "aac");  // one track only
  EXPECT_NEAR(stream_span(output, "a:0"), 1.0, 0.1);
  EXPECT_NEAR(stream_span(output, "v:0"), 1.0, 0.1);

  VideoConversionRequest asked = request_for(input, dir / "asked.mp4");
  asked.audio_tracks = std::vector<ipc::AudioTrackConfig>(1);
  // The index counts across the whole container, so 2 is the silent stream after video 0 and audio
  // 1.
  asked.audio_tracks->front().source_stream_index = 2;
  EXPECT_FALSE(convert_video(asked, EventLog{}.sink()).ok());
}

TEST(ConvertVideo, ScalesToTheGivenSize) {
  nolu::testing::TempDir dir;
  const fs::path output = dir / "out.mp4";
  VideoConversionRequest r = request_for(h264_aac_clip(), output);
  r.resolution = "160x120";
  auto details = convert_video(r, EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(probe_entry(output, "v:0", "width,height"), "160,120");
}

// Mean absolute difference of the first frames' luma.
double first_frame_difference(const fs::path& a, const std::string& a_filter, const fs::path& b) {
  // The filter text is put directly in front of "format=gray", so it has to be empty or end in a
  // comma. The output is one raw byte per pixel with no header, which lets the two pictures be
  // compared byte by byte.
  auto luma = [](const fs::path& f, const std::string& filter) {
    return testing::run_command("ffmpeg -v error -i '" + f.string() + "' -frames:v 1 -vf '" + filter +
                                "format=gray' -f rawvideo - 2>/dev/null");
  };
  const std::string x = luma(a, a_filter), y = luma(b, "");
  // An empty result means ffmpeg produced no picture. 1e9 lies far above the largest possible mean
  // of 255, so such a failure cannot pass as a close match.
  if (x.size() != y.size() || x.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    sum += std::abs(int(static_cast<unsigned char>(x[i])) - int(static_cast<unsigned char>(y[i])));
  return sum / x.size();
}

TEST(ConvertVideo, AppliesTheWatermarkFilterChain) {
  nolu::testing::TempDir dir;
  const fs::path input = h264_aac_clip();
  const fs::path output = dir / "out.mp4";
  VideoConversionRequest r = request_for(input, output);
  // An empty configuration is enough to switch the watermark on; the picture change comes from the
  // callback below.
  r.watermark = ipc::WatermarkConfig{};
  std::pair<std::uint32_t, std::uint32_t> asked{};
  auto details =
      convert_video(r, EventLog{}.sink(),
                    [&](const ipc::WatermarkConfig&, std::uint32_t w, std::uint32_t h, const media::PictureMemory&) {
                      // Records the size the job asks for, which has to be that of the picture,
                      // and answers with a mirror filter, whose effect covers the whole frame and
                      // needs no font or image.
                      asked = {w, h};
                      return Result<WatermarkFilter>(WatermarkFilter{"[in]hflip[out];", {}});
                    });
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(asked, (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  // Against the mirrored input only encoding loss should remain. The check against the plain input
  // then shows that the test picture is not symmetric, so a skipped filter could not pass.
  EXPECT_LT(first_frame_difference(input, "hflip,", output), 4.0);
  EXPECT_GT(first_frame_difference(input, "", output), 10.0);
}

TEST(ConvertVideo, LowerFrameRateKeepsDurationAndSync) {
  nolu::testing::TempDir dir;
  const fs::path input = clip("clip_60fps.mp4", "60", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  const fs::path output = dir / "out.mp4";
  VideoConversionRequest r = request_for(input, output);
  r.frame_rate = "30";
  auto details = convert_video(r, EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  // Two seconds at 60 fps are 120 frames, of which half remain at 30; one frame either way is
  // allowed at the ends.
  EXPECT_NEAR(decoded_video_frames(output), 60, 1);
  expect_durations_kept(input, output);
}

TEST(ConvertVideo, CancelledMidFileEndsWithThePlainText) {
  nolu::testing::TempDir dir;
  EventLog log;
  log.cancel_mid_file = true;
  auto details = convert_video(request_for(h264_aac_clip(), dir / "out.mp4"), log.sink());
  ASSERT_FALSE(details.ok());
  EXPECT_TRUE(details.error().is_cancelled());
  EXPECT_EQ(details.error().text(), "Task cancelled");
  // The input clip lives outside this folder, so anything found here would have come from the job.
  EXPECT_TRUE(fs::is_empty(dir.path())) << "a cancelled job leaves no partial file";
}

TEST(ConvertVideo, MissingInputAndExistingOutput) {
  nolu::testing::TempDir dir;
  auto missing = convert_video(request_for(dir / "none.mp4", dir / "out.mp4"), EventLog{}.sink());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text().rfind("无法打开输入文件: ", 0), 0u) << missing.error().text();
  const fs::path input = h264_aac_clip();
  const fs::path copy = dir / "in.mp4";
  fs::copy_file(input, copy);
  // Input and output are the same path, on a private copy so that the shared clip is not at stake.
  // The job picks a free name, "in(1).mp4", and reports that path in the details.
  auto details = convert_video(request_for(copy, copy), EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->path, (dir / "in(1).mp4").string());
}

// ---------------------------------------------------------------- pixel shape

// A PAL-like picture of non-square pixels (SAR 16:15), and the same stored turned.
fs::path anamorphic_clip() {
  // 360 columns of 16:15 pixels are shown 384 wide, and 384x288 is a 4:3 picture. That shape is
  // what the tests below expect to survive.
  return nolu::testing::media_fixture(
      "anamorphic.mp4", {"-f", "lavfi", "-i", "testsrc2=size=360x288:rate=25:duration=0.4", "-vf", "setsar=16/15",
                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}
fs::path turned_anamorphic_clip() {
  // The stream is copied, so the stored picture is still 360x288 with 16:15 pixels and only the
  // rotation mark differs; turning it upright is left to the conversion.
  return nolu::testing::media_fixture("anamorphic_rot90.mp4",
                                      {"-i", anamorphic_clip().string(), "-c", "copy", "-metadata:s:v", "rotate=90"});
}

TEST(VideoPixelShape, ScaledAndTurnedPicturesKeepTheirShape) {
  struct Case {
    const char* name;
    AVRational source;
    int turn;
    std::pair<int, int> from, to;
    AVRational expected;
  };
  // The ratio is the display shape divided by the new grid's shape: 720x576 at 16:15 is shown 4:3,
  // and 4/3 over 16/9 is 3/4. A quarter turn swaps the pixel's sides, and its sizes are given
  // already turned. Exact arithmetic for 321x241 to 320x240 would give 963/964; the expected 1:1
  // ignores that rounding.
  const Case cases[] = {
      {"scaled", {16, 15}, 0, {720, 576}, {1280, 720}, {3, 4}},
      {"same size", {16, 15}, 0, {720, 576}, {720, 576}, {16, 15}},
      {"quarter turn", {16, 15}, 90, {576, 720}, {576, 720}, {15, 16}},
      {"half turn", {16, 15}, 180, {720, 576}, {720, 576}, {16, 15}},
      {"unknown stays unknown", {0, 1}, 90, {720, 576}, {1280, 720}, {0, 1}},
      // A square-pixel picture at a named size of another shape keeps its own display
      // shape through its pixels, as the ffmpeg program's -s does.
      {"square pixels at a named size", {1, 1}, 0, {320, 240}, {1280, 720}, {3, 4}},
      {"square pixels rounded to even sides", {1, 1}, 0, {321, 241}, {320, 240}, {1, 1}},
      {"square pixels kept size", {1, 1}, 0, {720, 576}, {720, 576}, {1, 1}},
  };
  for (const Case& c : cases) {
    const AVRational got = output_sample_aspect_ratio(c.source, media::DisplayTurn{c.turn}, c.from, c.to);
    EXPECT_EQ(got.num, c.expected.num) << c.name;
    EXPECT_EQ(got.den, c.expected.den) << c.name;
  }
}

TEST(ConvertVideo, NonSquarePixelsKeepThePictureShape) {
  struct Case {
    const char* name;
    fs::path input;
    std::optional<std::string> resolution;
    const char* expected;  // width,height,sample_aspect_ratio
  };
  // The same rules seen in finished files: 360x288 scaled to 640x360 needs 3:4 pixels to stay 4:3,
  // and the turned clip comes out 288x360 with the ratio inverted to 15:16.
  const Case cases[] = {
      {"scaled", anamorphic_clip(), "640x360", "640,360,3:4"},
      {"unscaled", anamorphic_clip(), std::nullopt, "360,288,16:15"},
      {"turned upright", turned_anamorphic_clip(), std::nullopt, "288,360,15:16"},
      // As the ffmpeg program's -s 160x90: the 4:3 picture is shown 4:3, not stretched.
      {"square pixels at another shape", h264_aac_clip(), "160x90", "160,90,3:4"},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps the name out.mp4 free, so no earlier output stands in the
    // way of the path that is probed below.
    nolu::testing::TempDir dir;
    const fs::path output = dir / "out.mp4";
    VideoConversionRequest r = request_for(c.input, output);
    r.resolution = c.resolution;
    auto details = convert_video(r, EventLog{}.sink());
    ASSERT_TRUE(details.ok()) << c.name << ": " << details.error();
    EXPECT_EQ(probe_entry(output, "v:0", "width,height,sample_aspect_ratio"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace nolu::transcode
