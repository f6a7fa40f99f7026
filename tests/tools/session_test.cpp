// nolu-dev session keeps one application across commands, so a player opened by one
// step is played, sought, paused and stopped by the next ones, as the page drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "base/process.h"
#include "ipc/json.h"
#include "support/test_env.h"

namespace nolu {
namespace {

struct SessionRun {
  std::vector<ipc::Json> answers;
  std::vector<ipc::Json> states;  // player-state-update payloads, in order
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
  auto outcome = process::run({(testing::build_bin_dir() / "nolu-dev").string(), "--home", home.path().string(),
                               "session", steps_file.string()},
                              options);
  SessionRun run;
  EXPECT_TRUE(outcome.ok());
  if (!outcome.ok()) return run;
  EXPECT_EQ(outcome->exit_code, 0) << outcome->out << outcome->err;
  run.out = outcome->out;
  std::istringstream lines(outcome->out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{")) continue;  // the log shares standard output
    auto json = ipc::parse_json_text(line);
    EXPECT_TRUE(json.ok()) << line;
    if (!json.ok()) continue;
    if (json->contains("answer")) run.answers.push_back((*json)["answer"]);
    if (json->value("event", "") == "player-state-update") run.states.push_back((*json)["payload"]);
  }
  return run;
}

TEST(DevSession, DrivesTheAudioPlayerThroughItsCommands) {
  const auto tone = testing::media_fixture(
      "session_tone_2s.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "libmp3lame"});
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
    if (position < previous_position) EXPECT_GE(position, 1.0) << "only the seek moves back, and not before its target";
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

}  // namespace
}  // namespace nolu
