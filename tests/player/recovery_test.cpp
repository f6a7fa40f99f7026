// The audio player when its input runs out far before the stated duration: SOFT or HARD
// recoveries, then the circuit opens and playback completes. Time is a stepped clock and
// the device a fake that plays what each step lets pass, so the seconds of waiting the
// recovery rules ask for pass at once and in the same order on every run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/log.h"
#include "player/audio_player.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace nolu::player {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// A 48000 Hz stereo F32 device whose callback runs in 10 ms buffers for the time each
// step of the clock lets pass, on the stepping (player) thread, while it plays.
class SteppedDevice {
 public:
  explicit SteppedDevice(testing::SteppedClock& clock) {
    clock.on_step([this](clock::SteadyClock::duration span) { step(span); });
  }

  AudioDevice device() {
    AudioDevice device;
    device.configuration = [] { return Result<OutputConfig>(OutputConfig{}); };
    device.open = [this](const OutputConfig&,
                         std::shared_ptr<PlaybackShared> shared) -> Result<std::unique_ptr<OutputStream>> {
      callback_ = std::make_unique<OutputCallback>(std::move(shared));
      return std::unique_ptr<OutputStream>(std::make_unique<Stream>(playing_));
    };
    return device;
  }

 private:
  struct Stream : OutputStream {
    explicit Stream(std::atomic<bool>& playing) : playing(playing) {}
    Status play() override {
      playing = true;
      return {};
    }
    Status pause() override {
      playing = false;
      return {};
    }
    std::atomic<bool>& playing;
  };

  void step(clock::SteadyClock::duration span) {
    if (!playing_ || !callback_) return;
    owed_ += span;
    for (; owed_ >= 10ms; owed_ -= 10ms) callback_->fill_f32(buffer_.data(), buffer_.size());
  }

  std::atomic<bool> playing_{false};
  std::unique_ptr<OutputCallback> callback_;
  clock::SteadyClock::duration owed_{};
  std::vector<float> buffer_ = std::vector<float>(480 * 2);
};

struct States {
  std::mutex mutex;
  std::vector<std::string> payloads;
  std::string last() {
    std::lock_guard lock(mutex);
    return payloads.empty() ? "" : payloads.back();
  }
};

// A 20 s MP3 cut after about 1.5 s: its header still promises 20 s.
std::filesystem::path truncated_mp3(const testing::TempDir& dir) {
  const auto whole = testing::media_fixture(
      "recovery_tone_20s.mp3",
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20", "-c:a", "libmp3lame", "-b:a", "128k"});
  const auto cut = dir / "cut.mp3";
  std::filesystem::copy_file(whole, cut);
  std::filesystem::resize_file(cut, 24000);
  return cut;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct RecoveryCase {
  const char* name;
  std::optional<double> seek_at_150ms;  // a seek right after the start makes the recoveries HARD
  std::chrono::milliseconds runs_for;   // clock time after the start (or after the seek)
  const char* scheduled;                // the log line that schedules each recovery
  const char* succeeded;
  std::size_t attempts;  // before the circuit opens
};

TEST(AudioRecovery, TruncatedMp3RecoversThenCompletes) {
  const RecoveryCase cases[] = {
      // No recent seek: SOFT recoveries after a second of empty buffer, two of them.
      {"soft", std::nullopt, 6500ms, "schedule eof-empty recover", "eof-empty SOFT recover success", 2},
      // Right after a seek: HARD recoveries (the file reopened), three of them.
      {"hard", 0.3, 3000ms, "schedule early eof recover", "eof-empty HARD recover success", 3},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto input = truncated_mp3(dir);
    log::Options log_options;
    log_options.log_dir = dir / "logs";
    log_options.to_stdout = false;
    log_options.max_file_bytes = 64u << 20;
    ASSERT_TRUE(log::init(log_options).ok());

    auto clock = std::make_shared<testing::SteppedClock>();
    SteppedDevice fake(*clock);
    States states;
    AudioPlayerOptions options;
    options.path = input.string();
    options.events_enabled = true;
    options.emitter = [&states](std::string payload) {
      std::lock_guard lock(states.mutex);
      states.payloads.push_back(std::move(payload));
    };
    options.clock = clock;
    options.device = fake.device();
    // Time stands until the thread waits for its first command, so Play always arrives
    // at the same instant.
    clock->hold_at(0ms);
    auto player = spawn_audio_player(std::move(options));
    testing::ReleaseOnExit release(*clock);
    ASSERT_TRUE(player.ok()) << player.error();
    ASSERT_TRUE(wait_until([&] { return clock->held(); }, 30s));
    ASSERT_TRUE((*player)->send(Play{}).ok());
    clock->hold_at(c.seek_at_150ms ? 150ms : c.runs_for);
    ASSERT_TRUE(wait_until([&] { return clock->held(); }, 30s));
    if (c.seek_at_150ms) {
      ASSERT_TRUE((*player)->send(Seek{*c.seek_at_150ms}).ok());
      clock->hold_at(150ms + c.runs_for);
      ASSERT_TRUE(wait_until([&] { return clock->held(); }, 30s));
    }
    const std::string last_state = states.last();
    ASSERT_TRUE((*player)->send(Stop{}).ok());
    clock->release();
    player->reset();
    const std::string log_text = read_file(log::current_file());
    log::shutdown();

    EXPECT_EQ(count_of(log_text, c.scheduled), c.attempts) << log_text;
    EXPECT_EQ(count_of(log_text, c.succeeded), c.attempts) << log_text;
    const std::size_t circuit = log_text.find("eof recover circuit open");
    ASSERT_NE(circuit, std::string::npos) << log_text;
    EXPECT_GT(circuit, log_text.rfind(c.succeeded));
    EXPECT_NE(last_state.find("\"state\":\"paused\""), std::string::npos) << "forced completion reports paused";
  }
}

}  // namespace
}  // namespace nolu::player
