// nolu-dev session keeps one application across commands, so a player opened by one
// step is played, sought, paused and stopped by the next ones, as the page drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "base/process.h"
#include "ipc/json.h"
#include "support/json_lines.h"
#include "support/test_env.h"

namespace nolu {
namespace {

struct SessionRun {
  std::vector<ipc::Json> answers;
  std::vector<ipc::Json> states;            // player-state-update payloads, in order
  std::vector<std::size_t> channel_blocks;  // sizes of the blocks sent over channel 1
  std::size_t video_completes = 0;
  std::vector<std::string> stream_ends;  // video-mse-stream-end payloads
  std::string out;
};

SessionRun run_session(const std::vector<std::string>& steps) {
  testing::TempDir home;
  const auto steps_file = home / "steps.txt";
  {
    std::ofstream file(steps_file);
    for (const auto& step : steps) file << step << "\n";
  }
  process::Options options;
  options.extra_env = {"SDL_AUDIODRIVER=dummy"};
  const testing::JsonLinesRun lines =
      testing::run_dev({"--home", home.path().string(), "session", steps_file.string()}, options);
  SessionRun run;
  if (!lines.started) return run;
  EXPECT_EQ(lines.exit_code, 0) << lines.out << lines.err;
  run.out = lines.out;
  for (const ipc::Json& json : lines.lines) {
    if (json.contains("answer")) run.answers.push_back(json["answer"]);
    if (json.value("event", "") == "player-state-update") run.states.push_back(json["payload"]);
    if (json.value("event", "") == "video-complete") ++run.video_completes;
    if (json.value("event", "") == "video-mse-stream-end") run.stream_ends.push_back(json["payload"]);
    if (json.value("channel", 0) == 1) run.channel_blocks.push_back(json["bytes"].get<std::size_t>());
  }
  return run;
}

TEST(DevSession, DrivesTheAudioPlayerThroughItsCommands) {
  const auto tone = testing::media_fixture(
      "session_tone_2s.mp3",
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "libmp3lame"});
  SessionRun run = run_session({
      "audio_player_open '{\"path\":" + ipc::write_json(ipc::Json(tone.string())) + "}'",
      "audio_player_play",
      "sleep 400",
      "audio_player_seek '{\"position\":1.0}'",
      "sleep 300",
      "audio_player_pause",
      "sleep 300",
      "audio_player_set_volume '{\"volume\":0.5}'",
      "audio_player_play",
      "sleep 2500",
      "audio_player_stop",
  });
  ASSERT_EQ(run.answers.size(), 7u) << run.out;
  EXPECT_EQ(run.answers[0], "audio-player-1");
  for (std::size_t i = 1; i < run.answers.size(); ++i) EXPECT_TRUE(run.answers[i].is_null()) << i;

  ASSERT_GE(run.states.size(), 5u) << run.out;
  bool paused_midway = false, resumed_at_half_volume = false, landed_after_seek = false;
  double previous_position = -1;
  for (std::size_t i = 0; i < run.states.size(); ++i) {
    const ipc::Json& s = run.states[i];
    SCOPED_TRACE(ipc::write_json(s));
    const std::string state = s["state"];
    ASSERT_TRUE(state == "playing" || state == "paused");
    EXPECT_NEAR(s["duration"].get<double>(), 2.0, 0.1);
    const double position = s["position"];
    if (position >= 1.0 && position < 1.2) landed_after_seek = true;
    if (state == "paused" && position < 1.9) paused_midway = true;
    // Play after the pause tells "playing" with the new volume.
    if (paused_midway && state == "playing" && s["volume"].get<double>() == 0.5) resumed_at_half_volume = true;
    if (position < previous_position) {
      EXPECT_GE(position, 1.0) << "only the seek moves back, and not before its target";
    }
    previous_position = position;
  }
  EXPECT_TRUE(landed_after_seek);
  EXPECT_TRUE(paused_midway);
  EXPECT_TRUE(resumed_at_half_volume);
  const ipc::Json& last = run.states.back();
  EXPECT_EQ(last["state"], "paused") << "playback completes to paused";
  // The seek drops 180 ms of output to lose stale samples, so the clock ends that much short.
  EXPECT_GT(last["position"].get<double>(), 1.7);
}

// A 4:3 clip at 10 fps in a 200 x 100 box: pictures of the fitted size, one per source
// frame (the player publishes at most one picture per 66 ms, a 10 fps clip is below
// that), over the named channel. The fit keeps both sides even by lowering the limiting
// height until the width comes out even too: 133x100 is odd, so 128x96.
TEST(DevSession, PlaysAVideoClipOverAFrameChannel) {
  const auto clip = testing::media_fixture(
      "session_clip_10fps_2s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=2", "-f", "lavfi",
                                    "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264",
                                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  SessionRun run = run_session({
      "video_player_open '{\"path\":" + ipc::write_json(ipc::Json(clip.string())) +
          ",\"preview\":{\"width\":200,\"height\":100},\"frameChannel\":\"__CHANNEL__:1\"}'",
      "video_player_play",
      "sleep 3200",
      "video_player_close",
  });
  ASSERT_EQ(run.answers.size(), 3u) << run.out;
  for (const auto& answer : run.answers) EXPECT_TRUE(answer.is_null()) << run.out;

  ASSERT_FALSE(run.channel_blocks.empty()) << run.out;
  const std::size_t fitted_bytes = 128 * 96 * 4;
  for (std::size_t size : run.channel_blocks) ASSERT_EQ(size, fitted_bytes);
  // Never more than one picture per source frame. A frame that comes later than 30 ms
  // behind the clock is dropped, which a loaded machine does often, so fewer is no fault.
  EXPECT_GE(run.channel_blocks.size(), 5u);
  EXPECT_LE(run.channel_blocks.size(), 20u);

  EXPECT_FALSE(run.states.empty());
  for (const auto& s : run.states) EXPECT_NEAR(s["duration"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(run.video_completes, 1u) << run.out;
  EXPECT_EQ(run.out.find("\"video-frame\""), std::string::npos) << "pictures go over the channel, not as events";
}

// The page's two ways to a playable MKV, through the runner: the live stream sends its
// fragments over the channel and ends once with "eos"; the prepared copy is made once and
// the second call answers the same copy from the cache.
TEST(DevSession, StreamsAndPreparesAnMkvForThePage) {
  const auto mkv = testing::media_fixture(
      "session_clip_1s.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=1", "-c:v", "libx264", "-c:a", "libopus", "-shortest"});
  const std::string path = ipc::write_json(ipc::Json(mkv.string()));
  SessionRun run = run_session({
      "video_mse_stream_open '{\"path\":" + path + ",\"chunkChannel\":\"__CHANNEL__:1\"}'",
      "sleep 4000",
      "prepare_video_for_web_playback '{\"path\":" + path + "}'",
      "prepare_video_for_web_playback '{\"path\":" + path + "}'",
  });
  ASSERT_EQ(run.answers.size(), 3u) << run.out;
  EXPECT_TRUE(run.answers[0].is_null());
  EXPECT_FALSE(run.channel_blocks.empty()) << run.out;
  EXPECT_EQ(run.stream_ends, std::vector<std::string>{"eos"}) << run.out;
  EXPECT_EQ(run.answers[1]["prepared"], true) << run.out;
  EXPECT_EQ(run.answers[2], run.answers[1]);
  const std::filesystem::path copy = run.answers[1]["playPath"].get<std::string>();
  EXPECT_EQ(copy.parent_path().filename(), "nolu-web-playback-cache");
  EXPECT_EQ(copy.extension(), ".mp4");
}

}  // namespace
}  // namespace nolu
