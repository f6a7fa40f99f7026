/*
 * The tests drive the playback buffer by hand, with no device: samples are pushed into the ring, a
 * fill method is called as a device would call it, and the output and shared counters are checked.
 * Control reaches the callback only through the shared state: the playing flag, the volume, the
 * reset flag and the discard count. The ring's size and queued_samples have to agree, so each way
 * of removing samples is checked against both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "player/playback_shared.h"
#include "player/sample_ring.h"

namespace nolu::player {
namespace {

TEST(SampleRing, PushesAndPopsAcrossTheWrap) {
  SampleRing ring(4);
  const float a[] = {1, 2, 3};
  EXPECT_EQ(ring.push(a), 3u);
  float out[2];
  EXPECT_EQ(ring.pop(out), 2u);
  EXPECT_EQ(out[0], 1);
  const float b[] = {4, 5, 6, 7};
  EXPECT_EQ(ring.push(b), 3u);  // one taken earlier, so only 3 fit
  EXPECT_EQ(ring.size(), 4u);
  EXPECT_EQ(ring.skip(1), 1u);
  float rest[8];
  ASSERT_EQ(ring.pop(rest), 3u);
  // The skip dropped 3, so 4, 5 and 6 remain in order; the 7 was refused by the full ring.
  EXPECT_EQ(rest[0], 4);
  EXPECT_EQ(rest[2], 6);
  EXPECT_EQ(ring.pop(rest), 0u);
}

TEST(PlaybackShared, RingCapacityAndSizes) {
  // The sizes fit rate × channels × 2 with a floor of 4096: 1000 × 1 × 2 is raised to it, while
  // 1025 × 2 × 2 stays 4100, not rounded to a power of two.
  EXPECT_EQ(ring_capacity(48000, 2), 192000u);
  EXPECT_EQ(ring_capacity(1000, 1), 4096u);
  EXPECT_EQ(ring_capacity(1024, 2), 4096u);
  EXPECT_EQ(ring_capacity(1025, 2), 4100u);
  auto shared = create_playback_buffer(std::make_shared<FloatCell>(1.0f), 0, 2);
  // A rate of 0 gives 0.0, not the infinity a plain division would.
  EXPECT_EQ(shared->seconds_per_frame, 0.0);
}

TEST(PlaybackShared, VolumeClamp) {
  EXPECT_EQ(clamp_volume(2.0f), 1.5f);
  EXPECT_EQ(clamp_volume(-1.0f), 0.0f);
  EXPECT_EQ(clamp_volume(0.7f), 0.7f);
  // NaN passes through, and needs isnan because it never compares equal to itself.
  EXPECT_TRUE(std::isnan(clamp_volume(NAN)));
}

struct Fixture {
  std::shared_ptr<PlaybackShared> shared = create_playback_buffer(std::make_shared<FloatCell>(1.0f), 48000, 2);
  OutputCallback callback{shared};
  // Counts only what the ring accepted, so the counter stays right when the ring is full.
  void queue(std::vector<float> samples) { shared->queued_samples += shared->ring.push(samples); }
};

TEST(OutputCallback, FloatVolumeScalesOnlyAwayFromUnity) {
  Fixture f;
  f.shared->shared_playing = true;
  f.queue({1.5f, -0.5f, 0.25f});
  std::vector<float> out(4, 9.0f);
  f.callback.fill_f32(out.data(), out.size());
  EXPECT_EQ(out, (std::vector<float>{1.5f, -0.5f, 0.25f, 0.0f}));  // unit volume: copied, not clamped
  EXPECT_EQ(f.shared->played_frames.load(), 1u);                   // 3 samples ÷ 2 channels
  EXPECT_EQ(f.shared->queued_samples.load(), 0u);
  f.shared->volume->store(1.2f);
  f.queue({1.0f, 0.5f});
  f.callback.fill_f32(out.data(), out.size());
  // 1.0 × 1.2 is cut to 1.0, while 0.5 × 1.2 stays 0.6.
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 0.6f);
}

TEST(OutputCallback, SixteenBitConversions) {
  Fixture f;
  f.shared->shared_playing = true;
  f.shared->volume->store(0.5f);
  f.queue({1.0f, -1.0f});
  std::vector<std::int16_t> i16(4, 7);
  f.callback.fill_i16(i16.data(), i16.size());
  // 0.5 × 32767 is 16383.5, and the fraction is dropped toward zero on both sides.
  EXPECT_EQ(i16, (std::vector<std::int16_t>{16383, -16383, 0, 0}));
  f.shared->volume->store(1.0f);
  f.queue({1.0f, -1.0f, 0.0f});
  std::vector<std::uint16_t> u16(4, 7);
  f.callback.fill_u16(u16.data(), u16.size());
  // Unsigned silence is the midpoint 32767, so the unfilled last slot matches a 0.0 sample.
  EXPECT_EQ(u16, (std::vector<std::uint16_t>{65535, 0, 32767, 32767}));
}

TEST(OutputCallback, SilenceWhenNotPlaying) {
  Fixture f;
  f.queue({0.5f, 0.5f});
  std::vector<std::uint16_t> u16(3, 1);
  f.callback.fill_u16(u16.data(), u16.size());
  EXPECT_EQ(u16, (std::vector<std::uint16_t>(3, 32767)));
  std::vector<float> f32(2, 1.0f);
  f.callback.fill_f32(f32.data(), f32.size());
  EXPECT_EQ(f32, (std::vector<float>(2, 0.0f)));
  EXPECT_EQ(f.shared->ring.size(), 2u);  // nothing consumed while paused
}

TEST(OutputCallback, ResetEmptiesTheRingEvenWhilePaused) {
  Fixture f;
  f.queue(std::vector<float>(100, 0.5f));
  f.shared->reset_buffer_flag = true;
  std::vector<float> out(8);
  f.callback.fill_f32(out.data(), out.size());
  EXPECT_FALSE(f.shared->reset_buffer_flag.load());
  EXPECT_EQ(f.shared->ring.size(), 0u);
  EXPECT_EQ(f.shared->queued_samples.load(), 0u);
}

TEST(OutputCallback, DiscardDropsWhatIsQueuedAndKeepsTheRest) {
  Fixture f;
  f.shared->shared_playing = true;
  f.queue(std::vector<float>(3000, 0.5f));
  f.shared->discard_output_samples = 17280;
  std::vector<float> out(512, 1.0f);
  f.callback.fill_f32(out.data(), out.size());
  EXPECT_EQ(out, std::vector<float>(512, 0.0f));
  // All 3000 queued samples go, not just one buffer's 512: 17280 − 3000 leaves 14280 for later
  // samples.
  EXPECT_EQ(f.shared->discard_output_samples.load(), 14280u);
  EXPECT_EQ(f.shared->queued_samples.load(), 0u);
  EXPECT_EQ(f.shared->played_frames.load(), 0u);
  // An empty ring drops nothing and the buffer plays (silence here, nothing queued).
  f.queue({0.25f, 0.25f});
  f.shared->ring.skip(2);
  // The direct skip bypasses the callback, so the counter is brought back in line by hand.
  f.shared->queued_samples = 0;
  EXPECT_EQ(discard_pending_samples(f.shared->ring, f.shared->queued_samples, f.shared->discard_output_samples), 0u);
  EXPECT_EQ(f.shared->discard_output_samples.load(), 14280u);
}

}  // namespace
}  // namespace nolu::player
