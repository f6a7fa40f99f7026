// The media tools' developer commands print JSON, as the page would receive it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "media/media_fixtures.h"
#include "support/json_lines.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {

// Runs one developer command, given as its words, and returns its answer as parsed JSON for the
// checks to index.
nlohmann::json run_tool(const std::vector<std::string>& args) { return testing::dev_answer(args); }

TEST(MediaToolsDevCommand, ProbeCardImageInfoAndMetaWrite) {
  testing::TempHome home;  // the card's thumbnail goes beside a database of the test's own
  const std::string video = testing::h264_aac_mp4().string();
  auto probe = run_tool({"media", "probe", video});
  EXPECT_EQ(probe["kind"], "video");
  EXPECT_EQ(probe["details"]["kind"], "video");
  EXPECT_EQ(probe["details"]["details"]["audio_stream_count"], 1);

  auto card = run_tool({"media", "card", video});
  EXPECT_EQ(card["probe"]["kind"], "video");
  // 320 is the clip's own width, so the thumbnail is not scaled down.
  EXPECT_EQ(card["thumbnail"]["width"], 320);

  auto info = run_tool({"image", "info", fixtures::png_image().string()});
  EXPECT_EQ(info["format_names"], "png");
  EXPECT_EQ(info["streams"][0]["pix_fmt"], "rgb24");

  testing::TempDir dir;
  const std::string out = (dir / "out.mkv").string();
  auto written = run_tool({"meta", "write", video, out, "title=New"});
  EXPECT_EQ(written["ok"], true);
  // The write answers only that it succeeded, so the title is read back from the new file by a
  // separate command.
  auto details = run_tool({"media", "details", out});
  EXPECT_EQ(details["tags"]["title"], "New");
  // Naming the same file as input and output is refused, and the refusal arrives as JSON under
  // "error", so it is read like any other answer.
  auto refused = run_tool({"meta", "write", video, video, "title=New"});
  EXPECT_EQ(refused["error"], "Input and output path must be different");
}

}  // namespace
}  // namespace nolu::media
