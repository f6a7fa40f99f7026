// The native video player end to end on generated clips, and its picture sizes.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "player/video_player.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace nolu::player {
namespace {

using namespace std::chrono_literals;

TEST(VideoFrameSize, BoxFit) {
  struct Case {
    FrameSize source, box;
    std::optional<FrameSize> fitted;
  };
  // Fitting keeps the aspect ratio and gives even sides. 641 × 361 becomes 640 × 360; a 1 × 1 box
  // leaves no even side above zero, so it fails like a box with a zero side.
  const Case cases[] = {
      {{1920, 1080}, {640, 360}, FrameSize{640, 360}},
      {{1920, 1080}, {641, 361}, FrameSize{640, 360}},  // odd first, then the width bound lowered
      {{320, 240}, {1920, 1080}, FrameSize{320, 240}},  // never enlarged
      {{1920, 1080}, {1, 1}, std::nullopt},
      {{1920, 1080}, {0, 360}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto fitted = fit_into_box(c.source, c.box);
    if (!c.fitted) {
      ASSERT_FALSE(fitted.ok()) << c.box.width << "x" << c.box.height;
      EXPECT_EQ(fitted.error(), "cannot resize frame into provided dimensions");
      continue;
    }
    ASSERT_TRUE(fitted.ok()) << fitted.error();
    EXPECT_EQ(*fitted, *c.fitted) << c.box.width << "x" << c.box.height;
    EXPECT_EQ(published_size(*fitted, c.box), *c.fitted);
  }
  // A box that cannot be fitted leaves the source size in force instead of giving an error.
  EXPECT_EQ(published_size({1920, 1080}, FrameSize{0, 360}), (FrameSize{1920, 1080}));
}

// Collects what the player reports. The callbacks capture this, so a Recorder must be declared
// before the player it serves and outlive it; the mutex guards the lists because the player calls
// back from its own thread.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::size_t> frame_bytes;
  std::vector<std::chrono::steady_clock::time_point> frame_times;
  std::chrono::steady_clock::time_point completed_at;
  // Times the pictures on this clock (absent: the system's).
  clock::SteadyClockPtr clock;

  VideoPlayerOptions options(const std::string& path, std::optional<FrameSize> preview) {
    VideoPlayerOptions o;
    o.path = path;
    o.preview = preview;
    o.emit_event = [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mutex);
      // A default time point means no completion yet, so a second video-complete does not move the
      // recorded time.
      if (name == "video-complete" && completed_at == std::chrono::steady_clock::time_point{}) completed_at = now();
      events.emplace_back(std::string(name), std::move(payload));
    };
    o.send_frame = [this](std::vector<std::uint8_t> bytes) -> Status {
      std::lock_guard lock(mutex);
      frame_bytes.push_back(bytes.size());
      frame_times.push_back(now());
      return {};
    };
    return o;
  }
  std::chrono::steady_clock::time_point now() const { return clock ? clock->now() : std::chrono::steady_clock::now(); }
  // Takes the mutex itself, which is not recursive, so it must not be called with the mutex held;
  // the same goes for payloads().
  int count(const std::string& name) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& e : events) n += e.first == name;
    return n;
  }
  std::vector<std::string> payloads(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.first == name) out.push_back(e.second);
    return out;
  }
};

using testing::wait_until;

std::filesystem::path silent_clip() {
  return testing::media_fixture("silent_2s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                                                  "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}

// A file without sound plays on the wall clock at the source's own rate: two seconds of
// pictures take about two seconds, not the 30 ms per picture of a clock that stands still.
// The clock is stepped, so the pacing is measured exactly and the test does not wait.
TEST(VideoPlayer, SilentClipPlaysInRealTimeWithFittedFramesAndCompletesOnce) {
  auto clock = std::make_shared<testing::SteppedClock>();
  Recorder rec;
  rec.clock = clock;
  auto options = rec.options(silent_clip().string(), FrameSize{160, 160});
  options.clock = clock;
  clock->hold_at(0s);  // time stands until the thread waits for its first command
  auto player = create_video_player(std::move(options));
  // Declared after player, so it is destroyed first, also when an ASSERT returns early: the clock
  // is let go before the player is torn down.
  testing::ReleaseOnExit release(*clock);
  ASSERT_TRUE(player.ok()) << player.error();
  EXPECT_EQ((*player)->frame_size(), (FrameSize{160, 120}));
  EXPECT_EQ((*player)->audio_track(), nullptr);
  EXPECT_NEAR((*player)->duration(), 2.0, 0.05);
  // Play is sent only once the thread is held at 0 s, so the run starts at a known time and
  // elapsed can be measured from clock->start().
  ASSERT_TRUE(wait_until([&] { return clock->held(); }, 20s));
  (*player)->send_play();
  // Twice the clip's length, so playback has ended before the thread is held again, and the counts
  // read afterwards no longer change.
  clock->hold_at(4s);
  ASSERT_TRUE(wait_until([&] { return clock->held(); }, 20s));
  ASSERT_EQ(rec.count("video-complete"), 1);
  const double elapsed = std::chrono::duration<double>(rec.completed_at - clock->start()).count();
  EXPECT_GT(elapsed, 1.8);
  EXPECT_LT(elapsed, 2.3);
  EXPECT_EQ(rec.payloads("video-complete").front(), "\"Playback completed\"");
  {
    // The enclosing block ends this lock before payloads() below takes the same mutex.
    std::lock_guard lock(rec.mutex);
    ASSERT_GE(rec.frame_bytes.size(), 15u);  // about one picture per 66 ms over two seconds
    // Four bytes per pixel at the fitted size, 76800 in all, and not at the source's 320 × 240.
    for (auto n : rec.frame_bytes) EXPECT_EQ(n, 160u * 120u * 4u);
    for (std::size_t i = 1; i < rec.frame_times.size(); ++i)
      EXPECT_GE(rec.frame_times[i] - rec.frame_times[i - 1], 60ms);
  }
  auto states = rec.payloads("player-state-update");
  ASSERT_FALSE(states.empty());
  EXPECT_NE(states.back().find("\"state\":\"stopped\""), std::string::npos) << states.back();
  EXPECT_NE(states.back().find("\"volume\":1"), std::string::npos) << states.back();
  EXPECT_DOUBLE_EQ((*player)->position(), (*player)->duration());
  const auto count_after = states.size();
  // Four more seconds pass on the clock; a thread that kept reporting after the end would add
  // events here.
  clock->hold_at(8s);
  ASSERT_TRUE(wait_until([&] { return clock->held(); }, 20s));
  EXPECT_EQ(rec.payloads("player-state-update").size(), count_after);  // idle after the final state
  EXPECT_EQ(rec.count("video-complete"), 1);
}

TEST(VideoPlayer, WithoutChannelFramesGoAsBase64Events) {
  Recorder rec;
  auto options = rec.options(silent_clip().string(), FrameSize{64, 64});
  // Without a frame callback the pictures go through emit_event instead, so the same recorder sees
  // them as video-frame events.
  options.send_frame = nullptr;
  auto player = create_video_player(std::move(options));
  ASSERT_TRUE(player.ok()) << player.error();
  (*player)->send_play();
  ASSERT_TRUE(wait_until([&] { return rec.count("video-frame") > 0; }, 5s));
  const auto frame = rec.payloads("video-frame").front();
  // 64 × 48 × 4 bytes = 12288, base64 16384 characters.
  EXPECT_EQ(frame.rfind("{\"width\":64,\"height\":48,\"data_base64\":\"", 0), 0u) << frame.substr(0, 60);
  // 12288 divides by three, so base64 needs no padding and the whole payload length is fixed: the
  // empty JSON frame plus 16384.
  EXPECT_EQ(frame.size(), std::string("{\"width\":64,\"height\":48,\"data_base64\":\"\"}").size() + 16384);
}

// MKV and WebM keep no per-stream duration: the container's is used.
TEST(VideoPlayer, DurationOfAFileWithoutStreamDurations) {
  const auto mkv = testing::media_fixture(
      "two_s.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx264"});
  Recorder rec;
  auto player = create_video_player(rec.options(mkv.string(), std::nullopt));
  ASSERT_TRUE(player.ok()) << player.error();
  EXPECT_NEAR((*player)->duration(), 2.0, 0.1);
  EXPECT_EQ((*player)->frame_size(), (FrameSize{160, 120}));
}

TEST(VideoPlayer, SeeksAreClampedAndPlayAfterTheEndStartsAgain) {
  Recorder rec;
  auto player = create_video_player(rec.options(silent_clip().string(), std::nullopt));
  ASSERT_TRUE(player.ok()) << player.error();
  // The upper limit for this two-second clip is 1.5, half a second before the end, so a seek far
  // past it still leaves pictures to play.
  ASSERT_TRUE((*player)->send_seek(1000).ok());
  ASSERT_TRUE(wait_until([&] { return (*player)->position() > 1.0; }, 2s));
  EXPECT_DOUBLE_EQ((*player)->position(), 1.5);
  ASSERT_TRUE((*player)->send_seek(-5).ok());
  ASSERT_TRUE(wait_until([&] { return (*player)->position() == 0.0; }, 2s));
  // Starting at 1.5 leaves half a second to play, which keeps this run on the system clock short.
  ASSERT_TRUE((*player)->send_seek(1.5).ok());
  (*player)->send_play();
  ASSERT_TRUE(wait_until([&] { return rec.count("video-complete") == 1; }, 5s));
  (*player)->send_play();  // from the start again, with a new decoder
  // The first run began at 1.5, so a position below 1.0 shows a fresh start and not a resumed one.
  ASSERT_TRUE(wait_until([&] { return (*player)->position() < 1.0; }, 2s));
  ASSERT_TRUE(wait_until([&] { return rec.count("video-complete") == 2; }, 6s));
}

TEST(VideoPlayer, AClipWithSoundFollowsItsTrack) {
  // Accepts each command and keeps it for the checks. Its position stays at 0, so the completion
  // expected below cannot depend on the track reaching its end.
  struct FakeTrack : AudioTrackControl {
    std::mutex mutex;
    std::vector<PlayerCommand> received;
    double pos = 0;
    Status send(PlayerCommand c) override {
      std::lock_guard lock(mutex);
      received.push_back(c);
      return {};
    }
    double position() const override { return pos; }
    float volume() const override { return 0.5f; }
    void set_volume(float) override {}
  };
  auto track = std::make_shared<FakeTrack>();
  Recorder rec;
  auto options = rec.options(testing::h264_aac_mp4().string(), std::nullopt);
  // The test keeps its own share of the track, so it can compare the pointer and read the commands
  // after the player took it.
  options.make_track = [track](const std::string&) -> Result<std::shared_ptr<AudioTrackControl>> {
    return std::shared_ptr<AudioTrackControl>(track);
  };
  auto player = create_video_player(std::move(options));
  ASSERT_TRUE(player.ok()) << player.error();
  ASSERT_EQ((*player)->audio_track(), track.get());
  (*player)->send_play();
  ASSERT_TRUE(wait_until([&] { return rec.count("video-complete") == 1; }, 5s));
  std::lock_guard lock(track->mutex);
  // Play comes first; at the end the track gets Pause and then a Seek. No wait follows
  // video-complete, so both must be sent before that event.
  ASSERT_GE(track->received.size(), 3u);
  EXPECT_EQ(track->received[0], PlayerCommand(Play{}));
  EXPECT_EQ(track->received[track->received.size() - 2], PlayerCommand(Pause{}));
  EXPECT_TRUE(std::holds_alternative<Seek>(track->received.back()));
}

TEST(VideoPlayer, OpenFailures) {
  Recorder rec;
  auto missing = create_video_player(rec.options("/nonexistent/clip.mp4", std::nullopt));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Failed to create decoder: ", 0), 0u) << missing.error();
  // A WAV file holds sound only, so this reaches the check for a video stream.
  auto audio_only = create_video_player(rec.options(testing::sine_wav().string(), std::nullopt));
  ASSERT_FALSE(audio_only.ok());
  EXPECT_EQ(audio_only.error(), "Failed to create decoder: no video stream");
}

}  // namespace
}  // namespace nolu::player
