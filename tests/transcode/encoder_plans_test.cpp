// What each job's settled request turns into before any encoder opens: the plans of the
// conversion, the compression and the black track, and the compression's audio plan. A
// plan is written out as one line so a table row shows every field it decides.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <string>

#include <fmt/format.h>

#include "media/encode/encoder_lookup.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "transcode/compression_audio_track.h"
#include "transcode/video/video_black_stage.h"
#include "transcode/video/video_compress_stream.h"
#include "transcode/video/video_compression.h"
#include "transcode/video/video_stream.h"

namespace nolu::transcode {
namespace {

// Takes anything that can be tested and dereferenced. "-" marks a value that is not set, which
// differs from a zero: the conversion plans say "threads=-" and the compression plans "threads=0".
std::string optional_text(const auto& v) { return v ? fmt::format("{}", *v) : "-"; }

// The fraction is printed as stored, without reducing it, so the tables pin the exact pair: 50/2
// would not pass for 25/1.
std::string rational(AVRational r) { return fmt::format("{}/{}", r.num, r.den); }

// The array starts zeroed, so it is a valid empty string even if nothing is written to it.
std::string layout_name(const AVChannelLayout& layout) {
  char name[64] = {};
  av_channel_layout_describe(&layout, name, sizeof name);
  return name;
}

// Writes a video plan as the single line that the conversion, black track and compression tables
// compare with. A change to the field order or the labels here has to be made in every expected
// text as well. Options are joined in the order the plan holds them, so their order is compared
// too.
std::string line_of(const media::VideoEncoderPlan& p) {
  std::string options;
  for (const auto& [key, value] : p.options) options += (options.empty() ? "" : ",") + key + "=" + value;
  const media::VideoRateControl& rc = p.rate_control;
  // The plan must hold an encoder and a real pixel format, as both names are read without a check.
  // Colour is printed as FFmpeg's enum numbers: 1/1/1/1 is BT.709 with limited range, and 2/2/2/0
  // is unspecified throughout.
  return fmt::format(
      "{} {}x{} {} sar={} colour={}/{}/{}/{} rate={} tb={} fallback={} avg={} br={} max={} buf={} tol={} threads={} "
      "gh={} opts={}",
      p.codec->name, p.width, p.height, av_get_pix_fmt_name(p.pixel_format), rational(p.sample_aspect_ratio),
      static_cast<int>(p.colour.primaries), static_cast<int>(p.colour.transfer), static_cast<int>(p.colour.matrix),
      static_cast<int>(p.colour.range), rational(p.frame_rate), rational(p.time_base), rational(p.fallback_time_base),
      p.stream_frame_rate ? rational(*p.stream_frame_rate) : "-", optional_text(rc.bit_rate),
      optional_text(rc.max_rate), optional_text(rc.buffer_size), optional_text(rc.tolerance),
      optional_text(p.thread_count), p.global_header ? 1 : 0, options);
}

// The audio counterpart, used by the compression's audio table. It also needs a plan that holds an
// encoder.
std::string line_of(const media::AudioEncoderPlan& p) {
  return fmt::format("{} {} Hz {} {} br={} q={} bits={} gh={} vorbis_steps={}", p.codec->name, p.sample_rate,
                     layout_name(p.layout.get()), av_get_sample_fmt_name(p.sample_format), p.bit_rate,
                     optional_text(p.quality), p.bits_per_raw_sample, p.global_header ? 1 : 0,
                     p.step_refused_vorbis_rate ? 1 : 0);
}

// A decoded video source as the jobs see it after opening its decoder: 25 frames a
// second on the 1/12800 clock of an MP4 track, BT.709 limited range, square pixels.
struct Source {
  // Table rows override these by designated initialisers, which must follow the order of
  // declaration. A new field therefore belongs where existing rows still list theirs in order.
  int width = 320, height = 240;
  AVRational sar{1, 1};
  AVPixelFormat format = AV_PIX_FMT_YUV420P;
  // Zero is FFmpeg's value for an unknown bit rate.
  std::int64_t bit_rate = 0;
  // The rotation for display, in degrees. With 90 or 270 a stored 1920x1080 picture is shown as
  // 1080x1920.
  int turn = 0;
  AVRational rate{25, 1};
};

// Builds by hand the state a job would have after opening its decoder, without a file or an opened
// codec. The source keeps a raw pointer to the context owned by the member above it, so it can be
// used only as long as this object lives.
struct OpenSource {
  media::CodecContextPtr decoder = media::make_codec_context(nullptr);
  media::VideoSource source;
  explicit OpenSource(const Source& s) {
    AVCodecContext* d = decoder.get();
    d->codec_id = AV_CODEC_ID_H264;
    d->width = s.width;
    d->height = s.height;
    d->sample_aspect_ratio = s.sar;
    d->pix_fmt = s.format;
    d->bit_rate = s.bit_rate;
    d->color_primaries = AVCOL_PRI_BT709;
    d->color_trc = AVCOL_TRC_BT709;
    d->colorspace = AVCOL_SPC_BT709;
    d->color_range = AVCOL_RANGE_MPEG;
    // The one rate fills both rate fields, so no row covers a source whose two rates differ.
    source = media::VideoSource{d, {1, 12800}, s.rate, s.rate, media::DisplayTurn{s.turn}, s.sar};
  }
};

// The muxer a file of this extension is written with, as the jobs open their outputs.
const AVOutputFormat* container(const char* extension) {
  // The muxer is guessed from the name alone, so no such file has to exist. The result is null if
  // no muxer claims the extension.
  return av_guess_format(nullptr, (std::string("out.") + extension).c_str(), nullptr);
}

// FFmpeg builds differ in the external encoders they include, so a test can ask first and skip.
bool have(const char* encoder) { return media::find_stable_encoder_by_name(encoder) != nullptr; }

// ---------------------------------------------------------------- conversion

struct ConversionCase {
  const char* name;
  const char* format;
  // A plain function pointer is enough because the lambdas capture nothing. It runs after the
  // output path and format are filled in, so an edit sees them and could replace them.
  void (*edit)(VideoConversionRequest&);
  Source source;
  const char* plan;
};

// Each row takes the path of a real job: request, settled container, choice of encoder, then the
// plan for a given source. Nothing is encoded, so the rows check decisions only.
TEST(ConversionVideoPlan, WhatTheRequestTurnsInto) {
  // Three rows rest on arithmetic. The clip turned by 90 is upright, so "1280x720" becomes
  // 720x1280. The 720x576 source with 16/15 pixels is shown at 4:3, and filling 1280x720, which is
  // 16:9, needs pixels of (4/3)/(16/9) = 3/4. The rate 540/97 is about 5.57, and the nearest rate
  // listed for MPEG-2 is 6000/1001, about 5.99.
  const ConversionCase cases[] = {
      {"defaults keep the source's timing and size",
       "mp4",
       [](VideoConversionRequest&) {},
       {},
       "libx264 320x240 yuv420p sar=1/1 colour=1/1/1/1 rate=25/1 tb=1/12800 fallback=1/25 avg=25/1 br=- max=- "
       "buf=- tol=- threads=- gh=1 opts=preset=slow,crf=23"},
      {"odd 10-bit source rounds to even sides",
       "mkv",
       [](VideoConversionRequest& r) {
         // Ten bits lead to yuv420p10le. The sides 321x241 become 320x240, as 4:2:0 chroma covers
         // two pixels each way.
         r.bit_depth = 10;
         r.use_ultra_fast_speed = true;
       },
       {.width = 321, .height = 241, .format = AV_PIX_FMT_YUV420P10LE},
       "libx264 320x240 yuv420p10le sar=1/1 colour=1/1/1/1 rate=25/1 tb=1/12800 fallback=1/25 avg=25/1 br=- max=- "
       "buf=- tol=- threads=- gh=1 opts=preset=ultrafast,crf=23"},
      {"a turned phone clip meets a named size long side to long side",
       "mp4",
       [](VideoConversionRequest& r) { r.resolution = "1280x720"; },
       {.width = 1920, .height = 1080, .turn = 90},
       "libx264 720x1280 yuv420p sar=1/1 colour=1/1/1/1 rate=25/1 tb=1/12800 fallback=1/25 avg=25/1 br=- max=- "
       "buf=- tol=- threads=- gh=1 opts=preset=slow,crf=23"},
      {"non-square pixels are reshaped with the picture",
       "mp4",
       [](VideoConversionRequest& r) { r.resolution = "1280x720"; },
       {.width = 720, .height = 576, .sar = {16, 15}},
       "libx264 1280x720 yuv420p sar=3/4 colour=1/1/1/1 rate=25/1 tb=1/12800 fallback=1/25 avg=25/1 br=- max=- "
       "buf=- tol=- threads=- gh=1 opts=preset=slow,crf=23"},
      {"a requested rate and bit rate",
       "mp4",
       [](VideoConversionRequest& r) {
         // A requested rate replaces the source's clock: the time base goes from 1/12800 to 1/30.
         // The bit rate is in kbit/s, so 2500 becomes 2500000, with maxrate equal to it and
         // bufsize twice as large, and crf drops out of the options.
         r.frame_rate = "30";
         r.video_bitrate = 2500;
       },
       {},
       "libx264 320x240 yuv420p sar=1/1 colour=1/1/1/1 rate=30/1 tb=1/30 fallback=1/30 avg=30/1 br=2500000 max=- "
       "buf=- tol=- threads=- gh=1 opts=preset=slow,maxrate=2500k,bufsize=5000k"},
      {"AVI counts frames",
       "avi",
       [](VideoConversionRequest& r) { r.video_encoder = "mpeg4"; },
       {},
       "mpeg4 320x240 yuv420p sar=1/1 colour=1/1/1/1 rate=25/1 tb=1/25 fallback=1/25 avg=25/1 br=- max=- "
       "buf=- tol=- threads=- gh=0 opts=preset=slow"},
      {"MPEG-2 opens at the listed rate nearest the source's",
       "vob",
       [](VideoConversionRequest&) {},
       {.rate = {540, 97}},
       "mpeg2video 320x240 yuv420p sar=1/1 colour=1/1/1/1 rate=6000/1001 tb=1001/6000 fallback=1001/6000 "
       "avg=6000/1001 br=- max=- buf=- tol=- threads=- gh=0 opts=preset=slow,g=15,maxrate=9000k,minrate=0k,"
       "bufsize=1835k"},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    VideoConversionRequest r;
    r.output_path = std::string("out.") + c.format;
    r.format = c.format;
    c.edit(r);
    const ConvertVideoSettings s = resolve_output_container(r, {});
    // Only the AVI row names an encoder. In the others the container leads to the choice, such as
    // mpeg2video for vob.
    const AVCodec* codec = choose_conversion_video_encoder(s, container(c.format));
    ASSERT_NE(codec, nullptr);
    // Has to outlive the planning call below, which reads the decoder through the source.
    const OpenSource source(c.source);
    EXPECT_EQ(line_of(plan_conversion_video_encoder(s, codec, source.source, container(c.format)).encoder), c.plan);
  }
}

// Without a named encoder the container decides where it cannot hold H.264.
TEST(ConversionVideoPlan, TheContainersDefaultWhereItCannotHoldH264) {
  if (!have("libvpx-vp9")) GTEST_SKIP() << "no VP9 encoder";
  VideoConversionRequest r;
  r.output_path = "out.webm";
  r.format = "webm";
  const ConvertVideoSettings s = resolve_output_container(r, {});
  // STREQ compares the text; EXPECT_EQ on two C strings would compare their addresses.
  EXPECT_STREQ(choose_conversion_video_encoder(s, container("webm"))->name, "libvpx-vp9");
}

// A black track has no source to follow. The size and rate therefore fall back to 1920x1080 at 30,
// the pixel shape stays at FFmpeg's unset 0/1, the colours are unspecified, and the time base is
// one over the rate.
TEST(BlackVideoPlan, WhatTheRequestTurnsInto) {
  struct Case {
    const char* name;
    void (*edit)(VideoConversionRequest&);
    const char* plan;
  };
  const Case cases[] = {
      {"defaults", [](VideoConversionRequest&) {},
       "libx264 1920x1080 yuv420p sar=0/1 colour=2/2/2/0 rate=30/1 tb=1/30 fallback=1/30 avg=- br=- max=- buf=- "
       "tol=- threads=- gh=1 opts=preset=medium"},
      {"crf, size and rate",
       [](VideoConversionRequest& r) {
         r.rc_mode = "crf";
         // Both sides are rounded down to even ones, giving 640x480.
         r.resolution = "641x481";
         r.frame_rate = "24";
         r.use_ultra_fast_speed = true;
       },
       "libx264 640x480 yuv420p sar=0/1 colour=2/2/2/0 rate=24/1 tb=1/24 fallback=1/24 avg=- br=500000 max=- "
       "buf=- tol=- threads=- gh=1 opts=preset=ultrafast"},
      {"a requested bit rate", [](VideoConversionRequest& r) { r.video_bitrate = 800; },
       "libx264 1920x1080 yuv420p sar=0/1 colour=2/2/2/0 rate=30/1 tb=1/30 fallback=1/30 avg=- br=800000 max=- "
       "buf=- tol=- threads=- gh=1 opts=preset=medium"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoConversionRequest r;
    r.output_path = "out.mp4";
    r.format = "mp4";
    c.edit(r);
    const ConvertVideoSettings s = resolve_output_container(r, {});
    const AVCodec* codec = choose_conversion_video_encoder(s, container("mp4"));
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(line_of(plan_black_video_encoder(s, codec, container("mp4"))), c.plan);
  }
}

// ---------------------------------------------------------------- compression

struct CompressionCase {
  const char* name;
  // Chooses the muxer and is also handed to the planner as text. The request itself is given no
  // format or output path in this test.
  const char* extension;
  void (*edit)(VideoCompressionRequest&);
  Source source;
  const char* plan;
};

// The rate control derives from one number: the maximum equals the bit rate, the buffer is twice
// and the tolerance half of it. The first row asks for none and takes the source's 500000, which
// gives 500000, 1000000 and 250000. Where the source's rate is unknown too, the plan uses 2000000.
// For libx264 the same limits appear again in x264-params, in kbit/s.
TEST(CompressionVideoPlan, WhatTheRequestTurnsInto) {
  const CompressionCase cases[] = {
      {"the source's rate and timing",
       "mp4",
       [](VideoCompressionRequest&) {},
       {.bit_rate = 500000},
       "libx264 320x240 yuv420p sar=1/1 colour=1/1/1/1 rate=25/1 tb=1/12800 fallback=1/25 avg=25/1 br=500000 "
       "max=500000 buf=1000000 tol=250000 threads=0 gh=1 "
       "opts=g=250,preset=medium,bitrate=500,x264-params=vbv-maxrate=500:vbv-bufsize=1000:keyint=250"},
      {"one side keeps the shape, rounded to even sides",
       "mkv",
       [](VideoCompressionRequest& r) {
         // Only the width is given, so the height follows from the shape: 641 * 720 / 1280 is
         // about 360.6. Even sides then make it 640x360.
         r.width = 641;
         r.bitrate = 900;
         // Replaces the interval of 250 both in the g option and in x264's keyint.
         r.keyframe_interval = 50;
         r.use_ultra_fast_speed = true;
       },
       {.width = 1280, .height = 720},
       "libx264 640x360 yuv420p sar=1/1 colour=1/1/1/1 rate=25/1 tb=1/12800 fallback=1/25 avg=25/1 br=900000 "
       "max=900000 buf=1800000 tol=450000 threads=0 gh=1 "
       "opts=g=50,preset=ultrafast,bitrate=900,x264-params=vbv-maxrate=900:vbv-bufsize=1800:keyint=50"},
      {"the user's pixel shape and a turned source",
       "mp4",
       [](VideoCompressionRequest& r) { r.aspect_ratio = "4:3"; },
       {.width = 1920, .height = 1080, .turn = 270},
       "libx264 1080x1920 yuv420p sar=4/3 colour=1/1/1/1 rate=25/1 tb=1/12800 fallback=1/25 avg=25/1 br=2000000 "
       "max=2000000 buf=4000000 tol=1000000 threads=0 gh=1 "
       "opts=g=250,preset=medium,bitrate=2000,x264-params=vbv-maxrate=2000:vbv-bufsize=4000:keyint=250"},
      {"AVI: a requested rate, B-frames off",
       "avi",
       [](VideoCompressionRequest& r) { r.frame_rate = "24"; },
       {.sar = {16, 15}},
       "libx264 320x240 yuv420p sar=16/15 colour=1/1/1/1 rate=24/1 tb=1/24 fallback=1/24 avg=24/1 br=2000000 "
       "max=2000000 buf=4000000 tol=1000000 threads=0 gh=0 "
       "opts=g=250,preset=medium,bitrate=2000,bf=0,x264-params=vbv-maxrate=2000:vbv-bufsize=4000:keyint=250:"
       "bframes=0:force-cfr=1"},
      {"an encoder without x264's parameters",
       "mp4",
       [](VideoCompressionRequest& r) {
         r.codec = "mpeg4";
         // Low requests are raised: 50 kbit/s comes out as 100000 bits per second. The options
         // hold neither a preset nor x264-params, as those go with libx264 here.
         r.bitrate = 50;
       },
       {},
       "mpeg4 320x240 yuv420p sar=1/1 colour=1/1/1/1 rate=25/1 tb=1/12800 fallback=1/25 avg=25/1 br=100000 "
       "max=100000 buf=200000 tol=50000 threads=0 gh=1 opts=g=250"},
      {"MPEG-1 opens at the standard rate nearest the source's",
       "mpg",
       [](VideoCompressionRequest& r) { r.codec = "mpeg1video"; },
       {.rate = {540, 97}},
       "mpeg1video 320x240 yuv420p sar=1/1 colour=1/1/1/1 rate=24000/1001 tb=1001/24000 fallback=1001/24000 "
       "avg=24000/1001 br=2000000 max=2000000 buf=4000000 tol=1000000 threads=0 gh=0 opts=g=250"},
  };
  for (const CompressionCase& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCompressionRequest r;
    c.edit(r);
    // Has to follow the edit, which may name the codec. Rows that name none expect libx264.
    const AVCodec* codec = select_compress_video_encoder(r.codec, false, AV_CODEC_ID_H264);
    ASSERT_NE(codec, nullptr);
    const OpenSource source(c.source);
    const CompressVideoPlan plan =
        plan_compress_video_encoder(r, codec, source.source, container(c.extension), c.extension);
    EXPECT_EQ(line_of(plan.encoder), c.plan);
  }
}

struct CompressAudioCase {
  const char* name;
  const char* encoder;
  void (*edit)(ipc::AudioEncodingParams&);
  // The rate, channels, sample format and bit rate describe the decoded source; what the user asks
  // for goes through the edit.
  int rate, channels;
  AVSampleFormat format;
  std::int64_t bit_rate;
  const char* plan;
};

// The plan starts from the source and bends to what the encoder accepts. An AAC source at 44100 Hz
// and 128000 passes unchanged. AC-3 with six channels lifts 192 kbit/s to 384000. The FLAC row has
// neither a requested nor a known source bit rate and gets 128000, and its 24 bits travel in
// 32-bit samples.
TEST(CompressionAudioPlan, WhatTheTrackTurnsInto) {
  const CompressAudioCase cases[] = {
      {"an AAC source as it is", "aac", [](ipc::AudioEncodingParams&) {}, 44100, 2, AV_SAMPLE_FMT_FLTP, 128000,
       "aac 44100 Hz stereo fltp br=128000 q=- bits=0 gh=1 vorbis_steps=0"},
      {"the listed rate nearest the asked one, a mono layout, a quality", "libmp3lame",
       [](ipc::AudioEncodingParams& p) {
         // Raised to 32000 in the plan, while the 44000 Hz below moves to the nearest listed rate,
         // 44100.
         p.bitrate = 20.0f;
         p.sample_rate = 44000;
         p.channels = 1;
         p.quality = 4;
       },
       48000, 2, AV_SAMPLE_FMT_FLTP, 0, "libmp3lame 44100 Hz mono fltp br=32000 q=4 bits=0 gh=1 vorbis_steps=0"},
      {"AC-3 raises a low rate for 5.1", "ac3", [](ipc::AudioEncodingParams& p) { p.bitrate = 192.0f; }, 48000, 6,
       AV_SAMPLE_FMT_FLTP, 0, "ac3 48000 Hz 5.1 fltp br=384000 q=- bits=0 gh=1 vorbis_steps=0"},
      {"24 bits into FLAC", "flac", [](ipc::AudioEncodingParams& p) { p.bit_depth = 24; }, 96000, 2, AV_SAMPLE_FMT_S32,
       0, "flac 96000 Hz stereo s32 br=128000 q=- bits=0 gh=1 vorbis_steps=0"},
  };
  for (const CompressAudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AVCodec* encoder = media::find_stable_encoder_by_name(c.encoder);
    ASSERT_NE(encoder, nullptr);
    // A context without a codec is enough, since the planner needs only the fields set here.
    media::CodecContextPtr decoder = media::make_codec_context(nullptr);
    decoder->sample_rate = c.rate;
    // FFmpeg's default layout for the count: 2 gives stereo and 6 gives 5.1, the names the table
    // expects.
    av_channel_layout_default(&decoder->ch_layout, c.channels);
    decoder->sample_fmt = c.format;
    decoder->bit_rate = c.bit_rate;
    ipc::AudioEncodingParams params;
    c.edit(params);
    // Every row is planned for an MP4 muxer, even MP3 and FLAC, which is why they all expect gh=1.
    auto plan = plan_compress_audio_encoder(params, encoder, decoder.get(), container("mp4"));
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(line_of(*plan), c.plan);
  }
}

// The decoder gets a usable rate and layout, so the kind of encoder is the only thing left to
// refuse. The refusal comes back as an error value in place of a plan.
TEST(CompressionAudioPlan, AVideoEncoderIsNoAudioEncoder) {
  media::CodecContextPtr decoder = media::make_codec_context(nullptr);
  decoder->sample_rate = 48000;
  av_channel_layout_default(&decoder->ch_layout, 2);
  auto plan =
      plan_compress_audio_encoder({}, media::find_stable_encoder(AV_CODEC_ID_MPEG4), decoder.get(), container("mp4"));
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error(), "音频编码器不支持音频");
}

}  // namespace
}  // namespace nolu::transcode
