/*
 * Pins the player's numeric rules, its command queue, and the loop that writes samples into the
 * playback ring. The queue and ring tests run on one thread with a stepped clock, where a wait
 * moves the clock instead of holding up the test, so timeouts can be compared exactly. The ring
 * writer takes the shared buffer, samples, queue and clock together, because a queued Stop, a
 * stall or a playing flag that is not set can each end its work early.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "player/open_audio.h"
#include "player/player_thread.h"
#include "support/stepped_clock.h"

namespace nolu::player {
namespace {

TEST(PlayerRules, SizesAndThresholds) {
  // The third argument is in milliseconds and the result counts samples over all channels: 48000 ×
  // 2 × 180 / 1000 = 17280.
  EXPECT_EQ(discard_samples_for(48000, 2, 180), 17280u);
  EXPECT_EQ(discard_samples_for(48000, 2, 120), 11520u);
  EXPECT_EQ(discard_samples_for(44100, 1, 120), 5292u);
  // The threshold is 1.5 seconds of samples over all channels, cut to a whole number: 44101 × 1.5
  // = 66151.5 gives 66151.
  EXPECT_EQ(fill_threshold(48000, 2), 144000u);
  EXPECT_EQ(fill_threshold(44101, 1), 66151u);
}

TEST(PlayerRules, SeekTimestampSaturates) {
  // Seconds become microseconds. Values beyond the 64-bit range stick to its ends, since casting
  // such a double directly is undefined in C++.
  EXPECT_EQ(seek_timestamp(1.5), 1'500'000);
  EXPECT_EQ(seek_timestamp(-2.0), -2'000'000);
  EXPECT_EQ(seek_timestamp(NAN), 0);
  EXPECT_EQ(seek_timestamp(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(seek_timestamp(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST(PlayerRules, PositionLimits) {
  // NaN gives the upper limit, not 0.
  EXPECT_EQ(limit_position(NAN, 3.0), 3.0);
  EXPECT_EQ(limit_position(4.0, 3.0), 3.0);
  EXPECT_EQ(limit_position(-1.0, 3.0), 0.0);
  EXPECT_EQ(limit_position(1.25, 3.0), 1.25);
}

TEST(PlayerRules, ThreadDuration) {
  EXPECT_EQ(thread_duration(10.0, 9.0), 9.0);    // container smaller by more than 0.5 s
  EXPECT_EQ(thread_duration(10.0, 9.6), 10.0);   // within 0.5 s
  EXPECT_EQ(thread_duration(10.0, 12.0), 10.0);  // container larger
  EXPECT_EQ(thread_duration(std::nullopt, 7.0), 7.0);
  EXPECT_EQ(thread_duration(std::nullopt, std::nullopt), 0.0);
}

TEST(PlayerCommands, RunsOfSeeksCompactToTheLastTarget) {
  std::vector<PlayerCommand> batch{Seek{1}, Seek{2}, Seek{3}};
  EXPECT_EQ(compact_seek_commands(batch), (std::vector<PlayerCommand>{Seek{3}}));
  batch = {Play{}, Seek{1}, Seek{2}, Pause{}, Seek{5}};
  EXPECT_EQ(compact_seek_commands(batch), (std::vector<PlayerCommand>{Play{}, Seek{2}, Pause{}, Seek{5}}));
  // Seeks merge only when adjacent: the Play between these two must still act at the first target.
  batch = {Seek{1}, Play{}, Seek{2}};
  EXPECT_EQ(compact_seek_commands(batch), batch);
}

TEST(PlayerCommands, ClosedQueueRefusesAndStopIsVisibleUntilTaken) {
  CommandQueue queue;
  ASSERT_TRUE(queue.send(Play{}).ok());
  ASSERT_TRUE(queue.send(Stop{}).ok());
  // The Stop is seen although Play is still ahead of it, so a caller can notice it without taking
  // commands out.
  EXPECT_TRUE(queue.stop_pending());
  EXPECT_EQ(queue.try_receive(), PlayerCommand(Play{}));
  EXPECT_EQ(queue.try_receive(), PlayerCommand(Stop{}));
  EXPECT_FALSE(queue.stop_pending());
  testing::SteppedClock clock;
  EXPECT_FALSE(queue.receive_for(std::chrono::milliseconds(50), clock).has_value());
  EXPECT_EQ(clock.now() - clock.start(), std::chrono::milliseconds(50));  // the wait passed on the clock
  ASSERT_TRUE(queue.send(Pause{}).ok());
  EXPECT_EQ(queue.receive_for(std::chrono::milliseconds(50), clock), PlayerCommand(Pause{}));
  EXPECT_EQ(clock.now() - clock.start(), std::chrono::milliseconds(50));  // a waiting command: no wait
  queue.close();
  auto sent = queue.send(Pause{});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "sending on a closed channel");
}

// A device that stopped consuming: the writer gives up instead of waiting forever.
TEST(RingWriter, FullRingWithAStopQueuedReturns) {
  auto shared = create_playback_buffer(std::make_shared<FloatCell>(1.0f), 1000, 1);
  shared->shared_playing = true;
  CommandQueue queue;
  // The ring takes 4096 samples although 1000 were asked for, so 904 of these 5000 stay unwritten.
  std::vector<float> samples(5000, 0.1f);
  ASSERT_TRUE(queue.send(Stop{}).ok());
  testing::SteppedClock clock;
  EXPECT_EQ(write_samples_to_ring(*shared, samples, queue, clock), 4096u);
  EXPECT_EQ(shared->queued_samples.load(), 4096u);
}

TEST(RingWriter, FullRingWithoutProgressGivesUpAfterTheStallLimit) {
  auto shared = create_playback_buffer(std::make_shared<FloatCell>(1.0f), 1000, 1);
  shared->shared_playing = true;
  CommandQueue queue;
  // Four samples more than the ring holds: nothing reads them and no Stop is queued, so only the
  // stall limit can end the wait.
  std::vector<float> samples(4100, 0.1f);
  testing::SteppedClock clock;
  EXPECT_EQ(write_samples_to_ring(*shared, samples, queue, clock), 4096u);
  const auto waited = clock.now() - clock.start();
  EXPECT_GE(waited, kStallLimit);
  EXPECT_LT(waited, kStallLimit + std::chrono::milliseconds(10));
}

TEST(RingWriter, PausingDropsTheRest) {
  auto shared = create_playback_buffer(std::make_shared<FloatCell>(1.0f), 1000, 1);
  CommandQueue queue;
  std::vector<float> samples(5000, 0.1f);
  testing::SteppedClock clock;
  EXPECT_EQ(write_samples_to_ring(*shared, samples, queue, clock), 4096u);  // not playing: first push only
}

}  // namespace
}  // namespace nolu::player
