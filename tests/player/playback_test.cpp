// The player end to end on SDL's disk driver, which writes every device buffer to a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "player/audio_player.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace nolu::player {
namespace {

// The process id keeps test programs running side by side apart. Within one process the tests
// share this file, so each removes it at its end.
std::string disk_file() { return "/tmp/nolu_player_disk_" + std::to_string(::getpid()) + ".raw"; }

// Before SDL starts: every test program run plays into its own file.
const bool kDiskDriver = [] {
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", disk_file().c_str(), 1);
  // The value only gives the constant something to hold: initialising it runs the lambda before
  // any test body can open a player.
  return true;
}();

// Collects what the player emits. The emitter appends under the same mutex the readers take, so a
// test may poll while the player is still reporting.
struct Events {
  std::mutex mutex;
  std::vector<std::string> payloads;
  // Searches the whole history, so a state that was already left again between two polls is still
  // found.
  bool saw(const std::string& part) {
    std::lock_guard lock(mutex);
    for (const auto& p : payloads)
      if (p.find(part) != std::string::npos) return true;
    return false;
  }
  std::string last() {
    std::lock_guard lock(mutex);
    // The string is copied out while the lock is held, so the caller keeps no reference into the
    // growing vector.
    return payloads.empty() ? "" : payloads.back();
  }
};

// The emitter holds a reference to `events`, so `events` has to outlive the player; the tests
// declare it first, which destroys it last. A failed start is recorded with EXPECT, as ASSERT
// cannot be used in a function that returns a value, and the null result stops the caller's test.
std::unique_ptr<AudioPlayer> open_player(const std::string& path, Events& events) {
  AudioPlayerOptions options;
  options.path = path;
  options.events_enabled = true;
  options.emitter = [&events](std::string payload) {
    std::lock_guard lock(events.mutex);
    events.payloads.push_back(std::move(payload));
  };
  options.instance_id = "audio-player-1";
  auto player = spawn_audio_player(std::move(options));
  EXPECT_TRUE(player.ok()) << (player.ok() ? "" : player.error());
  return player.ok() ? std::move(*player) : nullptr;
}

using testing::wait_until;

std::vector<float> read_floats(const std::string& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  // Opening at the end makes tellg the file's size in bytes; at 4 bytes a float, an incomplete
  // last sample is left out.
  const auto size = static_cast<std::size_t>(in.tellg());
  std::vector<float> samples(size / 4);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  return samples;
}

TEST(AudioPlayback, ToneKeepsItsFrequencyAndLengthAndCompletesToPaused) {
  const auto tone = testing::media_fixture(
      "tone440.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2"});
  Events events;
  auto player = open_player(tone.string(), events);
  ASSERT_TRUE(player);
  EXPECT_EQ(player->duration(), 1.0);
  ASSERT_TRUE(player->send(Play{}).ok());
  // Playing has to be seen first, so that a paused state reported before the start is not taken
  // for the completion awaited next.
  ASSERT_TRUE(wait_until([&] { return events.saw("\"state\":\"playing\""); }, std::chrono::seconds(3)));
  ASSERT_TRUE(wait_until([&] { return events.last().find("\"state\":\"paused\"") != std::string::npos; },
                         std::chrono::seconds(6)));
  EXPECT_NE(events.last().find("\"instance_id\":\"audio-player-1\""), std::string::npos);
  // The player is destroyed before the file is read, so the file is no longer being written.
  player.reset();
  // The device is 48000 Hz stereo F32 (the disk driver reports no default configuration).
  const auto samples = read_floats(disk_file());
  std::vector<float> left;
  // Samples are interleaved left, right, so every second one belongs to the left channel.
  for (std::size_t i = 0; i < samples.size(); i += 2) left.push_back(samples[i]);
  std::size_t first = 0, last = 0;
  bool found = false;
  for (std::size_t i = 0; i < left.size(); ++i)
    if (std::fabs(left[i]) > 1e-4f) {
      // Only the outermost audible samples are kept. Quiet samples inside the tone, where the sine
      // passes zero, therefore do not shorten it, and silence before and after it is left out.
      if (!found) first = i;
      found = true;
      last = i;
    }
  ASSERT_TRUE(found);
  const std::size_t frames = last - first + 1;
  // One second is 48000 frames; 1024 frames of tolerance is about 21 ms.
  EXPECT_NEAR(static_cast<double>(frames), 48000.0, 1024.0);
  int crossings = 0;
  for (std::size_t i = first + 1; i <= last; ++i) crossings += (left[i - 1] < 0) != (left[i] < 0);
  // A sine changes sign twice a period, so about 880 changes over 48000 frames give 880 / 2 / 1.0
  // = 440 Hz. Dividing by the measured length keeps a slightly short tone from looking lower in
  // pitch.
  EXPECT_NEAR(crossings / 2.0 / (frames / 48000.0), 440.0, 5.0);
  std::filesystem::remove(disk_file());
}

TEST(AudioPlayback, SeekWhilePausedAndWhilePlayingLandsOnTheTarget) {
  const auto tone =
      testing::media_fixture("tone3s.wav", {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=3"});
  Events events;
  auto player = open_player(tone.string(), events);
  ASSERT_TRUE(player);
  ASSERT_TRUE(player->send(Seek{1.0}).ok());
  // Exact equality works because the position stands still while paused; once playing, the checks
  // need a tolerance.
  ASSERT_TRUE(wait_until([&] { return player->position() == 1.0; }, std::chrono::seconds(2)));
  ASSERT_TRUE(player->send(Play{}).ok());
  ASSERT_TRUE(wait_until([&] { return player->position() > 1.05; }, std::chrono::seconds(2)));
  // The upper bound shows that playback went on from 1.0 s and did not jump ahead.
  EXPECT_LT(player->position(), 1.6);
  ASSERT_TRUE(player->send(Seek{2.0}).ok());
  ASSERT_TRUE(wait_until([&] { return std::fabs(player->position() - 2.0) < 0.1; }, std::chrono::seconds(2)));
  ASSERT_TRUE(wait_until([&] { return player->position() > 2.0; }, std::chrono::seconds(2)));
  // Allows the 0.1 s landing tolerance plus half a second of playback between the poll and this
  // read.
  EXPECT_LT(player->position(), 2.0 + 0.1 + 0.5);
  std::filesystem::remove(disk_file());
}

// A clip whose pictures have keyframes at 0 s and 10 s only, in MOV: the input's seek to
// 9 s moves every stream to the picture's keyframe at 0 s. The sound is heard from 9 s all
// the same, its position anchored there, not at 0 s. The sound is a ramp (0.05 × t), so a
// sample tells its time.
TEST(AudioPlayback, SeekInAClipWithSparseKeyframesIsHeardFromTheTarget) {
  // At 25 pictures a second, a keyframe interval of 250 is 10 s, and a scene-cut threshold of 0
  // keeps the encoder from adding keyframes between. PCM sound keeps the ramp's values, which peak
  // at 0.05 × 12 = 0.6, below full scale.
  const auto clip = testing::media_fixture("sparse_keyframes.mov", {"-f",
                                                                    "lavfi",
                                                                    "-i",
                                                                    "testsrc2=size=160x120:rate=25:duration=12",
                                                                    "-f",
                                                                    "lavfi",
                                                                    "-i",
                                                                    "aevalsrc=0.05*t|0.05*t:s=48000:d=12",
                                                                    "-c:v",
                                                                    "libx264",
                                                                    "-preset",
                                                                    "ultrafast",
                                                                    "-g",
                                                                    "250",
                                                                    "-keyint_min",
                                                                    "250",
                                                                    "-sc_threshold",
                                                                    "0",
                                                                    "-c:a",
                                                                    "pcm_s16le"});
  Events events;
  auto player = open_player(clip.string(), events);
  ASSERT_TRUE(player);
  ASSERT_TRUE(player->send(Seek{9.0}).ok());
  ASSERT_TRUE(wait_until([&] { return player->position() == 9.0; }, std::chrono::seconds(2)));
  ASSERT_TRUE(player->send(Play{}).ok());
  // Any move away from 9.0 ends this wait, even one back toward 0 s; the next wait is what tells a
  // right anchor from a wrong one.
  ASSERT_TRUE(wait_until([&] { return player->position() != 9.0; }, std::chrono::seconds(5)));
  ASSERT_TRUE(wait_until([&] { return player->position() > 9.2; }, std::chrono::seconds(5)));
  EXPECT_LT(player->position(), 10.5);
  player.reset();
  // The sound played (after the silence the device plays while paused) is the ramp from
  // 9 s on, never from the keyframe's 0 s.
  const auto samples = read_floats(disk_file());
  // Skips the leading silence. The ramp itself passes 0.001 at 0.02 s, so sound wrongly played
  // from 0 s would stop the search there and fail the checks below.
  std::size_t first = 0;
  while (first < samples.size() && std::fabs(samples[first]) < 1e-3f) ++first;
  ASSERT_LT(first, samples.size());
  // The ramp is 0.45 at 9 s; the bound of 0.4475 leaves 50 ms of room before the target.
  EXPECT_GT(samples[first], 0.05f * 8.95f);
  EXPECT_LT(samples[first], 0.05f * 12.0f);
  std::filesystem::remove(disk_file());
}

}  // namespace
}  // namespace nolu::player
