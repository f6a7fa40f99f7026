// Opens racing each other through the real command table: whatever order their players
// finish opening in, the newest open's player is the one kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "app/headless.h"
#include "ipc/json.h"
#include "support/test_env.h"

namespace nolu::app {
namespace {

const bool kDummyDriver = [] { return ::setenv("SDL_AUDIODRIVER", "dummy", 1) == 0; }();

// Each open names its own file, of its own length, so the duration the held player
// answers tells which open's player was kept. Test drivers have a single output device,
// so most of these players cannot start their output: only holding them is compared.
TEST(AudioPlayerOpen, TheNewestOfConcurrentOpensIsKept) {
  ASSERT_TRUE(kDummyDriver);
  testing::TempHome home;
  constexpr int kOpens = 8;
  std::vector<std::string> paths;
  for (int i = 0; i < kOpens; ++i) {
    const std::string seconds = std::to_string(1 + i) + ".5";
    paths.push_back(
        testing::media_fixture(
            "race_tone_" + seconds + ".wav",
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=" + seconds, "-c:a", "pcm_s16le"})
            .string());
  }
  HeadlessSession session([](std::string_view, std::string_view) {});
  std::vector<std::string> answers(kOpens);
  std::vector<std::thread> openers;
  for (int i = 0; i < kOpens; ++i)
    openers.emplace_back([&, i] {
      auto answer = session.invoke("audio_player_open", "{\"path\":" + ipc::write_json(ipc::Json(paths[i])) + "}");
      answers[i] = answer.ok() ? *answer : answer.error();
    });
  for (auto& t : openers) t.join();

  const std::string newest = "\"audio-player-" + std::to_string(kOpens) + "\"";
  const auto newest_open = std::find(answers.begin(), answers.end(), newest);
  ASSERT_NE(newest_open, answers.end()) << "each open answers its own id";
  const double expected = 1.5 + static_cast<double>(newest_open - answers.begin());
  auto duration = session.invoke("audio_player_get_duration", "{}");
  ASSERT_TRUE(duration.ok()) << duration.error();
  EXPECT_NEAR(std::stod(*duration), expected, 0.01);
}

}  // namespace
}  // namespace nolu::app
