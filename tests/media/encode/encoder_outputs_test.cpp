// The two openers carry a plan onto the encoder and its output stream, and the audio plan
// of a conversion: what a track's request and its source turn into.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

#include <fmt/format.h>

#include "media/encode/audio_encoder.h"
#include "media/encode/audio_output.h"
#include "media/encode/encoder_lookup.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/encode/video_output.h"

namespace nolu::media {
namespace {

// The raw context goes into its owning handle at once, so a test that stops early still frees it.
// The muxer is picked by its name and no file is opened, which is enough for adding streams.
OutputFormatPtr output_of(const char* muxer) {
  AVFormatContext* out = nullptr;
  EXPECT_GE(avformat_alloc_output_context2(&out, nullptr, muxer, nullptr), 0);
  return OutputFormatPtr(out);
}

// The muxer a file of this extension is written with, as the jobs open their outputs.
const AVOutputFormat* container(const char* extension) {
  // av_guess_format looks only at the extension here, so out.mp4 need not exist. It returns null
  // when no muxer claims the extension.
  return av_guess_format(nullptr, (std::string("out.") + extension).c_str(), nullptr);
}

// Each step has its own prefix, so an error text shows which step refused. The context step
// carries a code instead of a text.
constexpr VideoOutputTexts kVideoTexts{
    .no_stream = "stream: ", .no_encoder = "encoder: ", .no_context_code = AVERROR(ENOMEM), .no_open = "open: "};
constexpr AudioOutputTexts kAudioTexts{.no_stream = "stream: ", .no_open = "open: ", .no_parameters = "params: "};

VideoEncoderPlan mpeg4_plan() {
  VideoEncoderPlan plan;
  plan.codec = find_stable_encoder(AV_CODEC_ID_MPEG4);
  plan.pixel_format = AV_PIX_FMT_YUV420P;
  plan.width = 320;
  plan.height = 240;
  // A non-square value shows that the field is carried over: with 4:3 pixels, 320x240 is displayed
  // as 16:9 (320 × 4/3 = 426.7, and 426.7 / 240 = 1.78).
  plan.sample_aspect_ratio = {4, 3};
  plan.colour = {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  plan.frame_rate = {25, 1};
  // The inverse of the frame rate, so one tick is one frame.
  plan.time_base = {1, 25};
  plan.stream_frame_rate = AVRational{25, 1};
  plan.rate_control.bit_rate = 400000;
  // FFmpeg's generic option g sets the GOP size, which the test reads back as gop_size. The second
  // name is made up and must not stop the encoder from opening.
  plan.options = {{"g", "12"}, {"no-such-option", "1"}};
  return plan;
}

TEST(VideoOutput, ThePlanReachesEncoderAndStream) {
  OutputFormatPtr output = output_of("matroska");
  // Secures the premise of the test: Matroska wants the codec's set-up data in the stream's
  // extradata instead of in the packets, which is what global_header asks of the encoder.
  ASSERT_NE(output->oformat->flags & AVFMT_GLOBALHEADER, 0);
  VideoEncoderPlan plan = mpeg4_plan();
  plan.global_header = true;
  auto opened = open_video_output(output.get(), plan, kVideoTexts);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->stream_index, 0u);
  EXPECT_EQ(output->nb_streams, 1u);
  const AVCodecContext* e = opened->encoder.get();
  EXPECT_EQ(e->gop_size, 12);  // an option it takes; the one it does not is dropped
  EXPECT_EQ(e->bit_rate, 400000);
  EXPECT_TRUE(e->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  const AVCodecParameters* par = opened->stream->codecpar;
  EXPECT_EQ(par->codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(par->width, 320);
  EXPECT_EQ(par->height, 240);
  EXPECT_EQ(par->sample_aspect_ratio.num, 4);
  EXPECT_EQ(par->color_primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(par->color_range, AVCOL_RANGE_MPEG);
  EXPECT_GT(par->extradata_size, 0);  // the global header
  // av_cmp_q compares values and gives 0 for equal ones, so an unreduced 2/50 would pass as well.
  EXPECT_EQ(av_cmp_q(opened->time_base, AVRational{1, 25}), 0);
  EXPECT_EQ(av_cmp_q(opened->stream->time_base, AVRational{1, 25}), 0);
  EXPECT_EQ(av_cmp_q(opened->stream->avg_frame_rate, AVRational{25, 1}), 0);
}

TEST(VideoOutput, FailuresSayWhichStepWithTheJobsTexts) {
  OutputFormatPtr output = output_of("matroska");
  // A valid video plan except for its encoder, which is an audio one. The check alone and the full
  // opening have to give the same text, so a job may call either first.
  VideoEncoderPlan audio = mpeg4_plan();
  audio.codec = find_stable_encoder(AV_CODEC_ID_AAC);
  const std::string invalid = "encoder: " + av_error_text(AVERROR_INVALIDDATA);
  EXPECT_EQ(check_video_encoder_kind(audio.codec, kVideoTexts).error(), invalid);
  EXPECT_EQ(open_video_output(output.get(), audio, kVideoTexts).error(), invalid);

  VideoEncoderPlan odd = mpeg4_plan();
  // The encoder is of the right kind this time, but a time base with denominator 0 is no valid
  // rational, so the refusal comes from the opening step.
  odd.time_base = {1, 0};
  auto refused = open_video_output(output.get(), odd, kVideoTexts);
  ASSERT_FALSE(refused.ok());
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves
  // FFmpeg's own words after it open.
  EXPECT_EQ(refused.error().rfind("open: ", 0), 0u) << refused.error();
}

AudioEncoderPlan audio_plan(const char* encoder, int rate, int channels, AVSampleFormat format, std::int64_t bit_rate) {
  AudioEncoderPlan plan;
  plan.codec = find_stable_encoder_by_name(encoder);
  plan.sample_rate = rate;
  plan.layout = ChannelLayout::default_for(channels);
  plan.sample_format = format;
  plan.bit_rate = bit_rate;
  return plan;
}

TEST(AudioOutput, ThePlanReachesEncoderAndStream) {
  OutputFormatPtr output = output_of("matroska");
  AudioEncoderPlan plan = audio_plan("flac", 48000, 2, AV_SAMPLE_FMT_S32, 0);
  // 24-bit samples travel in S32 frames, so the sample format alone cannot tell 24 bits from 32.
  // The depth has to be passed beside it.
  plan.bits_per_raw_sample = 24;
  auto opened = open_audio_output(output.get(), plan, kAudioTexts);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const AVCodecParameters* par = opened->stream->codecpar;
  EXPECT_EQ(par->codec_id, AV_CODEC_ID_FLAC);
  EXPECT_EQ(par->sample_rate, 48000);
  EXPECT_EQ(par->ch_layout.nb_channels, 2);
  EXPECT_EQ(par->bits_per_raw_sample, 24);
  // One tick is one sample: at 48000 Hz the clock is 1/48000.
  EXPECT_EQ(av_cmp_q(opened->stream->time_base, AVRational{1, 48000}), 0);
  EXPECT_EQ(av_cmp_q(opened->time_base, AVRational{1, 48000}), 0);

  // MPEG audio has a fixed set of sample rates and 12345 Hz is not among them, so the encoder is
  // found but refuses to open.
  auto refused = open_audio_output(output.get(), audio_plan("mp2", 12345, 2, AV_SAMPLE_FMT_S16, 128000), kAudioTexts);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("open: ", 0), 0u) << refused.error();
}

// libvorbis has no managed-rate set-up for 32 kbit/s stereo at 44.1 kHz.
TEST(AudioOutput, ARefusedVorbisRateStepsOnlyWhenThePlanSaysSo) {
  if (!find_stable_encoder_by_name("libvorbis")) GTEST_SKIP() << "no libvorbis";
  OutputFormatPtr output = output_of("ogg");
  AudioEncoderPlan plan = audio_plan("libvorbis", 44100, 2, AV_SAMPLE_FMT_FLTP, 32000);
  auto refused = open_audio_output(output.get(), plan, kAudioTexts);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "open: " + av_error_text(AVERROR(EINVAL)));
  // Nothing else in the plan changes, so the flag alone turns the refusal into an opened encoder.
  plan.step_refused_vorbis_rate = true;
  auto stepped = open_audio_output(output.get(), plan, kAudioTexts);
  ASSERT_TRUE(stepped.ok()) << stepped.error();
  // Only a move away from 32000 is required; the rate it lands on is left open.
  EXPECT_NE(stepped->encoder->bit_rate, 32000);
}

struct ParametersDeleter {
  // avcodec_parameters_free wants the address of a pointer so that it can null it. Here that is
  // the local copy p, which is enough because the unique_ptr is giving the object up.
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

// One row of the table: edit alters a default-made request, the fields from source to bit_rate
// describe the decoded source, and plan is the expected text from line_of. As edit is a plain
// function pointer, the lambdas in the table cannot capture anything.
struct ConversionAudioCase {
  const char* name;
  const char* muxer;
  void (*edit)(ResolvedAudioTrack&);
  AVCodecID source;
  int rate, channels, bits;
  AVSampleFormat format;
  std::int64_t bit_rate;
  const char* plan;
};

std::string layout_name(const AVChannelLayout& layout) {
  // Zeroed first, so the result is an empty string if FFmpeg writes nothing.
  char name[64] = {};
  av_channel_layout_describe(&layout, name, sizeof name);
  return name;
}

// Puts the plan on one line, so a single comparison covers all the printed fields and a failure
// shows both plans side by side. An unset quality prints as "-", which keeps it apart from a
// quality of 0. The codec must not be null.
std::string line_of(const AudioEncoderPlan& p) {
  return fmt::format("{} {} Hz {} {} br={} q={} bits={} gh={} vorbis_steps={}", p.codec->name, p.sample_rate,
                     layout_name(p.layout.get()), av_get_sample_fmt_name(p.sample_format), p.bit_rate,
                     p.quality ? fmt::format("{}", *p.quality) : "-", p.bits_per_raw_sample, p.global_header ? 1 : 0,
                     p.step_refused_vorbis_rate ? 1 : 0);
}

TEST(ConversionAudioPlan, WhatTheTrackTurnsInto) {
  // The source's bit rate is capped: 44100 × 2 × 16 = 1411200 becomes 320000 in the first row, as
  // does 384000 in the last. A source rate of 0 with no request gives 128000, for lossless
  // encoders too.
  const ConversionAudioCase cases[] = {
      {"PCM into MP4 takes AAC at its cap", "mp4", [](ResolvedAudioTrack&) {}, AV_CODEC_ID_PCM_S16LE, 44100, 2, 16,
       AV_SAMPLE_FMT_S16, 1411200, "aac 44100 Hz stereo fltp br=320000 q=- bits=0 gh=1 vorbis_steps=1"},
      {"a deep lossless source keeps 24 bits", "flac", [](ResolvedAudioTrack&) {}, AV_CODEC_ID_FLAC, 96000, 2, 24,
       AV_SAMPLE_FMT_S32, 0, "flac 96000 Hz stereo s32 br=128000 q=- bits=24 gh=0 vorbis_steps=1"},
      {"24 bits asked of 16-bit PCM", "wav",
       [](ResolvedAudioTrack& t) {
         // The depth wins over the codec name: pcm_s16le with 24 bits becomes pcm_s24le, fed with
         // s32 frames.
         t.codec = "pcm_s16le";
         t.bit_depth = 24;
       },
       AV_CODEC_ID_PCM_S16LE, 48000, 2, 16, AV_SAMPLE_FMT_S16, 0,
       "pcm_s24le 48000 Hz stereo s32 br=128000 q=- bits=24 gh=0 vorbis_steps=1"},
      {"MP3 lifts a narrow rate and a low bit rate", "mp3",
       [](ResolvedAudioTrack& t) {
         // The request of 16 ends as 64000 bit/s and the 8000 Hz source as 44100 Hz, while mono
         // stays mono.
         t.codec = "mp3";
         t.bitrate = 16.0f;
       },
       AV_CODEC_ID_PCM_S16LE, 8000, 1, 16, AV_SAMPLE_FMT_S16, 0,
       "libmp3lame 44100 Hz mono s32p br=64000 q=- bits=0 gh=0 vorbis_steps=1"},
      {"WMA holds two channels at 48 kHz at most", "asf", [](ResolvedAudioTrack& t) { t.codec = "wmav2"; },
       AV_CODEC_ID_PCM_S16LE, 96000, 6, 16, AV_SAMPLE_FMT_S16, 0,
       "wmav2 48000 Hz stereo fltp br=128000 q=- bits=0 gh=1 vorbis_steps=1"},
      {"channels and rate asked, with a quality", "mkv",
       [](ResolvedAudioTrack& t) {
         // Rate and channels come from the request, not from the 48000 Hz source with six
         // channels. The quality is carried beside the bit rate and does not replace it.
         t.codec = "aac";
         t.sample_rate = 32000;
         t.channels = 1;
         t.quality = 2;
       },
       AV_CODEC_ID_AAC, 48000, 6, 0, AV_SAMPLE_FMT_FLTP, 384000,
       "aac 32000 Hz mono fltp br=320000 q=2 bits=0 gh=1 vorbis_steps=1"},
  };
  for (const ConversionAudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A context without a codec, filled by hand and not opened: the plan is worked out from these
    // fields alone.
    CodecContextPtr decoder = make_codec_context(nullptr);
    decoder->sample_rate = c.rate;
    av_channel_layout_default(&decoder->ch_layout, c.channels);
    decoder->sample_fmt = c.format;
    decoder->bit_rate = c.bit_rate;
    decoder->bits_per_raw_sample = c.bits;
    std::unique_ptr<AVCodecParameters, ParametersDeleter> source(avcodec_parameters_alloc());
    // Only the codec id is set here, so the rate and channels in the expected lines have to come
    // from the decoder or the request.
    source->codec_id = c.source;
    ResolvedAudioTrack track;
    c.edit(track);
    auto plan = plan_audio_encoder(track, decoder.get(), source.get(), container(c.muxer));
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(line_of(*plan), c.plan);
  }
  CodecContextPtr decoder = make_codec_context(nullptr);
  std::unique_ptr<AVCodecParameters, ParametersDeleter> source(avcodec_parameters_alloc());
  ResolvedAudioTrack unknown;
  // An unknown name must fail with the name in the text, instead of quietly turning into the
  // container's default as an empty request does.
  unknown.codec = "no-such-encoder";
  EXPECT_EQ(plan_audio_encoder(unknown, decoder.get(), source.get(), container("mp4")).error(),
            "Requested audio encoder is unavailable in current FFmpeg build: no-such-encoder");
}

// One fallback for every job that picks an encoder by itself.
TEST(EncoderTheContainerHolds, TheChosenOneElseTheContainersDefault) {
  struct Case {
    const char* name;
    const char* chosen;  // null: none
    const char* muxer;
    AVMediaType kind;
    const char* expected;
  };
  // A chosen encoder stays if the container can hold it, else the container's default of that kind
  // replaces it. In the last row mjpeg has no audio default, so the chosen encoder comes back
  // instead of null.
  const Case cases[] = {
      {"held", "libx264", "mp4", AVMEDIA_TYPE_VIDEO, "libx264"},
      {"PCM in MP4", "pcm_s16le", "mp4", AVMEDIA_TYPE_AUDIO, "aac"},
      {"MP3 in Ogg", "libmp3lame", "ogg", AVMEDIA_TYPE_AUDIO, "libvorbis"},
      {"none chosen", nullptr, "mp4", AVMEDIA_TYPE_VIDEO, "libx264"},
      {"no default of the kind", "pcm_s16le", "mjpeg", AVMEDIA_TYPE_AUDIO, "pcm_s16le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AVCodec* chosen = c.chosen ? find_stable_encoder_by_name(c.chosen) : nullptr;
    const AVCodec* fitted = encoder_the_container_holds(chosen, container(c.muxer), c.kind);
    // Must stop the test here, because the next line reads through the pointer.
    ASSERT_NE(fitted, nullptr);
    EXPECT_STREQ(fitted->name, c.expected);
  }
}

}  // namespace
}  // namespace nolu::media
