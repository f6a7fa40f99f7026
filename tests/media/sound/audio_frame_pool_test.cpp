#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstring>

#include "media/sound/audio_frame_pool.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::media {
namespace {

FramePtr described_frame(AVSampleFormat format, int channels, int samples) {
  FramePtr frame = make_frame();
  frame->format = format;
  frame->nb_samples = samples;
  frame->sample_rate = 48000;
  av_channel_layout_default(&frame->ch_layout, channels);
  return frame;
}

FramePtr pooled_frame(AudioFramePool& pool, AVSampleFormat format, int channels, int samples) {
  FramePtr frame = described_frame(format, channels, samples);
  EXPECT_EQ(pool.give_buffers(frame.get()), 0);
  return frame;
}

// The layout av_frame_get_buffer gives the same description: code that reads planes,
// linesize or extended_data cannot tell a pooled frame from a fresh one.
TEST(AudioFramePool, FramesAreLaidOutAsFfmpegLaysThemOut) {
  struct Case {
    const char* name;
    AVSampleFormat format;
    int channels;
    int samples;
  };
  const Case cases[] = {
      {"stereo float planes", AV_SAMPLE_FMT_FLTP, 2, 1152},
      {"mono 32-bit planes", AV_SAMPLE_FMT_S32P, 1, 1024},
      {"packed 16-bit 5.1", AV_SAMPLE_FMT_S16, 6, 1000},
      {"a single sample", AV_SAMPLE_FMT_DBLP, 2, 1},
      {"more planes than AVFrame holds inline", AV_SAMPLE_FMT_FLTP, 10, 256},
  };
  AudioFramePool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePtr fresh = described_frame(c.format, c.channels, c.samples);
    ASSERT_EQ(av_frame_get_buffer(fresh.get(), 0), 0);
    FramePtr pooled = pooled_frame(pool, c.format, c.channels, c.samples);
    EXPECT_EQ(pooled->linesize[0], fresh->linesize[0]);
    EXPECT_TRUE(av_frame_is_writable(pooled.get()));
    const int planes = av_sample_fmt_is_planar(c.format) ? c.channels : 1;
    for (int p = 0; p < planes; ++p) {
      ASSERT_NE(pooled->extended_data[p], nullptr) << "plane " << p;
      std::memset(pooled->extended_data[p], 0x5a, static_cast<std::size_t>(pooled->linesize[0]));
    }
  }
}

TEST(AudioFramePool, ReusesReturnedBuffersAndGrowsForLongerFrames) {
  AudioFramePool pool;
  const std::uint8_t* first = nullptr;
  {
    FramePtr frame = pooled_frame(pool, AV_SAMPLE_FMT_FLTP, 2, 1024);
    first = frame->data[0];
  }
  FramePtr again = pooled_frame(pool, AV_SAMPLE_FMT_FLTP, 2, 1024);
  const bool reused = again->data[0] == first || again->data[1] == first;
  EXPECT_TRUE(reused) << "a returned buffer was not handed out again";

  // A longer frame while a shorter one is still out: both stay usable, and the short
  // one may come back after the pool itself is gone.
  FramePtr longer = pooled_frame(pool, AV_SAMPLE_FMT_FLTP, 2, 4096);
  EXPECT_GE(longer->buf[0]->size, static_cast<std::size_t>(4096 * sizeof(float)));
  std::memset(longer->data[1], 1, 4096 * sizeof(float));
  std::memset(again->data[1], 2, 1024 * sizeof(float));
  pool = AudioFramePool();
  again.reset();
  longer.reset();
}

// A frame that cannot be described (no samples) gets FFmpeg's own answer, not a pool
// buffer of zero bytes.
TEST(AudioFramePool, AnEmptyFrameGetsFfmpegsAnswer) {
  AudioFramePool pool;
  FramePtr empty = described_frame(AV_SAMPLE_FMT_FLTP, 2, 0);
  FramePtr reference = described_frame(AV_SAMPLE_FMT_FLTP, 2, 0);
  EXPECT_EQ(pool.give_buffers(empty.get()), av_frame_get_buffer(reference.get(), 0));
}

}  // namespace
}  // namespace nolu::media
