/*
 * Sends media subcommands through testing::dev_answer and checks fields of the JSON that comes
 * back, then has readelf print the dynamic section of two built programs to check their library
 * search path.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/json_lines.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {

nlohmann::json run_dev(const std::vector<std::string>& args) {
  std::vector<std::string> media_args = {"media"};
  media_args.insert(media_args.end(), args.begin(), args.end());
  return testing::dev_answer(media_args);
}

TEST(MediaDevCommand, PrintsJson) {
  auto kind = run_dev({"kind", "/x/Clip.MKV"});
  EXPECT_EQ(kind["kind"], "video");
  auto details = run_dev({"details", testing::h264_aac_mp4().string()});
  EXPECT_EQ(details["format_names"], "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(details["streams"].size(), 2u);
  auto encoders = run_dev({"encoders"});
  ASSERT_TRUE(encoders["hardware"].is_object());
  // A nlohmann::json object keeps its keys sorted, so begin() is the alphabetically first key,
  // whatever order the answer was printed in.
  EXPECT_EQ(encoders["hardware"].begin().key(), "h264_hardware");
  EXPECT_TRUE(encoders["video"].is_array());
  EXPECT_TRUE(encoders["audio"].is_array());
}

}  // namespace
}  // namespace nolu::media

namespace nolu::media {
namespace {

// A bundled FFmpeg beside the program (or in resources/ffmpeg/linux) must win over the
// system copy, which the RUNPATH of the programs arranges.
TEST(MediaDevCommand, ProgramsSearchTheBundledFolderFirst) {
  for (const char* program : {"nolu-dev", "nolu"}) {
    auto outcome = process::run({"readelf", "-d", (testing::build_bin_dir() / program).string()});
    ASSERT_TRUE(outcome.ok());
    // The loader replaces $ORIGIN with the program's own folder at run time, so the entry is
    // compared unexpanded.
    EXPECT_NE(outcome->out.find("Library runpath: [$ORIGIN:$ORIGIN/resources/ffmpeg/linux]"), std::string::npos)
        << program << "\n"
        << outcome->out;
  }
}

}  // namespace
}  // namespace nolu::media
