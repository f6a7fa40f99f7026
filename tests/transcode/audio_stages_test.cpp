#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <vector>

#include "media/ffmpeg/ffmpeg_handles.h"
#include "transcode/audio_levels.h"
#include "transcode/audio_mux_stage.h"
#include "transcode/audio_track.h"
#include "transcode/packet_progress.h"

namespace nolu::transcode {
namespace {

media::FramePtr frame_of(AVSampleFormat format, int channels, int samples, float value) {
  media::FramePtr frame = media::make_frame();
  frame->format = format;
  frame->nb_samples = samples;
  frame->sample_rate = 44100;
  av_channel_layout_default(&frame->ch_layout, channels);
  EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  std::vector<float> values(static_cast<std::size_t>(samples) * channels, value);
  media::write_samples_to_frame(frame.get(), values, samples, channels);
  return frame;
}

std::vector<float> values_of(const AVFrame* frame) {
  std::vector<float> out;
  media::read_samples_from_frame(frame, frame->ch_layout.nb_channels, out);
  return out;
}

// The gain acts on every encoder format, float or not, packed or planar.
TEST(AudioLevels, GainScalesEveryFormat) {
  for (AVSampleFormat format :
       {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32P}) {
    media::FramePtr frame = frame_of(format, 2, 64, 0.25f);
    EXPECT_TRUE(apply_volume_and_silence(frame.get(), 6.0f, false, -50.0f));
    for (float v : values_of(frame.get())) EXPECT_NEAR(v, 0.25f * 1.9953f, 1e-3) << av_get_sample_fmt_name(format);
  }
}

TEST(AudioLevels, ZeroGainLeavesSamplesExactly) {
  media::FramePtr frame = frame_of(AV_SAMPLE_FMT_S16, 1, 4, 0.0f);
  auto* raw = reinterpret_cast<std::int16_t*>(frame->data[0]);
  const std::int16_t original[] = {12345, -7, 32767, -32768};
  std::copy(std::begin(original), std::end(original), raw);
  EXPECT_TRUE(apply_volume_and_silence(frame.get(), 0.0f, false, -50.0f));
  EXPECT_TRUE(std::equal(std::begin(original), std::end(original), raw));
}

TEST(AudioLevels, SilenceIsLeftOutOnlyWhenAsked) {
  media::FramePtr quiet = frame_of(AV_SAMPLE_FMT_S16, 2, 64, 0.002f);  // below -50 dB (0.00316)
  EXPECT_FALSE(apply_volume_and_silence(quiet.get(), 0.0f, true, -50.0f));
  EXPECT_TRUE(apply_volume_and_silence(quiet.get(), 0.0f, false, -50.0f));
  // The gain comes first: +6 dB lifts it above the threshold.
  EXPECT_TRUE(apply_volume_and_silence(quiet.get(), 6.0f, true, -50.0f));
  media::FramePtr loud = frame_of(AV_SAMPLE_FMT_FLTP, 2, 64, 0.01f);
  EXPECT_TRUE(apply_volume_and_silence(loud.get(), 0.0f, true, -50.0f));
}

TEST(AudioLevels, PlanarFramesBeyondEightChannels) {
  media::FramePtr frame = frame_of(AV_SAMPLE_FMT_FLTP, 12, 16, 0.1f);
  EXPECT_TRUE(apply_volume_and_silence(frame.get(), 20.0f, false, -50.0f));
  for (int c = 0; c < 12; ++c) EXPECT_NEAR(reinterpret_cast<float*>(frame->extended_data[c])[15], 1.0f, 1e-5) << c;
}

struct StampCase {
  std::int64_t pts, dts;
  std::int64_t want_pts, want_dts;
};

TEST(AudioMux, TimeStampsStrictlyIncrease) {
  const std::vector<StampCase> cases = {
      {0, 0, 0, 0},                                  // first packet
      {1024, 1024, 1024, 1024},                      // in order
      {1024, 1024, 1025, 1025},                      // same dts again: one up, pts raised with it
      {AV_NOPTS_VALUE, AV_NOPTS_VALUE, 1026, 1026},  // none: after the last
      {900, AV_NOPTS_VALUE, 1027, 1027},             // pts only, behind: after the last
      {5000, 2048, 5000, 2048},                      // pts ahead of dts stays
  };
  // The encoded sound's rule in the sink: one tick per step, no window.
  media::PacketDtsRepair repair;
  media::restart_packet_dts(repair, *encoded_audio_stream_rules().repair_frame_step);
  EXPECT_FALSE(encoded_audio_stream_rules().repair_window_steps);
  media::PacketPtr packet = media::make_packet();
  for (const auto& c : cases) {
    packet->pts = c.pts;
    packet->dts = c.dts;
    media::repair_packet_dts(repair, packet.get(), encoded_audio_stream_rules().repair_window_steps);
    EXPECT_EQ(packet->dts, c.want_dts);
    EXPECT_EQ(packet->pts, c.want_pts);
  }
}

TEST(AudioProgress, EveryFiftiethPacketClampedBelowHundred) {
  const AVRational ms{1, 1000};
  EXPECT_FALSE(progress_after_packet(49, 1000, ms, 10.0));
  EXPECT_DOUBLE_EQ(*progress_after_packet(50, 1000, ms, 10.0), 10.0);
  EXPECT_DOUBLE_EQ(*progress_after_packet(100, 20000, ms, 10.0), 99.0);
  EXPECT_FALSE(progress_after_packet(50, AV_NOPTS_VALUE, ms, 10.0));
  EXPECT_FALSE(progress_after_packet(50, 1000, ms, 0.0));
  EXPECT_FALSE(progress_after_packet(50, 1000, ms, -9.2e12));
  EXPECT_DOUBLE_EQ(packet_progress(-5, ms, 10.0), 0.0);
  EXPECT_DOUBLE_EQ(packet_progress(1000, AVRational{0, 1}, 10.0), 0.0);
}

TEST(AudioTrack, FirstFrameAlignment) {
  media::AudioTrackProcessor track;
  track.decoder = media::make_codec_context(nullptr);
  track.encoder_time_base = {1, 48000};
  // The decoder context's own time base is 0/1 unless set: the start stays at 0.
  track.decoder->time_base = {0, 1};
  align_first_frame(track, 2000);
  EXPECT_EQ(track.next_pts, 0);

  media::AudioTrackProcessor timed;
  timed.decoder = media::make_codec_context(nullptr);
  timed.decoder->time_base = {1, 1000};
  timed.encoder_time_base = {1, 48000};
  align_first_frame(timed, 2000);
  EXPECT_EQ(timed.next_pts, 96000);
  align_first_frame(timed, 9000);  // once per track
  EXPECT_EQ(timed.next_pts, 96000);
}

// The compression's rule: the distance from the start offset, rounded to the nearest
// sample, the best-effort stamp before the pts, nothing for a frame at or before the start.
TEST(AudioTrack, FirstFramePlacedSinceTheStart) {
  struct Case {
    std::int64_t best_effort, pts, start_offset, expected;
  };
  const Case cases[] = {
      {AV_NOPTS_VALUE, 2, 1, 1},  // 1/3 s is 0.67 of a half second: the nearest is 1, not 0
      {4, 2, 1, 2},               // the best-effort stamp counts
      {AV_NOPTS_VALUE, 1, 1, 0},  // at the start
      {AV_NOPTS_VALUE, 0, 1, 0},  // before it
      {AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0, 0},
  };
  for (const Case& c : cases) {
    media::AudioTrackProcessor track;
    track.decoder = media::make_codec_context(nullptr);
    track.decoder->pkt_timebase = {1, 3};
    track.encoder_time_base = {1, 2};
    track.start_offset = c.start_offset;
    media::FramePtr frame = media::make_frame();
    frame->best_effort_timestamp = c.best_effort;
    frame->pts = c.pts;
    place_since_start(track, frame.get());
    EXPECT_EQ(track.next_pts, c.expected) << c.best_effort << " " << c.pts;
    frame->pts = 30;
    frame->best_effort_timestamp = 30;
    place_since_start(track, frame.get());  // once per track
    EXPECT_EQ(track.next_pts, c.expected);
  }
}

}  // namespace
}  // namespace nolu::transcode
