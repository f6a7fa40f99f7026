// FFmpeg's own messages reach our log file instead of standard error, one record per line,
// and a hardware trial's complaints are kept at Debug.
#include "media/ffmpeg/ffmpeg_log.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "base/log.h"
#include "media/log_targets.h"
#include "support/test_env.h"

namespace nolu {
namespace {

// The whole file is read through the stream's buffer. A path that can't be opened gives an empty
// text, which makes the checks that look for a message fail.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log line that holds `needle`, or an empty text.
std::string line_with(const std::string& all, std::string_view needle) {
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);)
    if (line.find(needle) != std::string::npos) return line;
  // An empty text holds no level name, so a message that was never logged fails the level checks
  // in the caller.
  return {};
}

class FfmpegLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Options o;
    o.log_dir = dir_.path();
    o.to_stdout = false;
    // The message sent under QuietFfmpegLog is expected at Debug, so a higher level here would
    // drop the record the test looks for.
    o.global_level = log::Level::Debug;
    ASSERT_TRUE(log::init(o).ok());
    media::install_ffmpeg_log();
  }
  void TearDown() override { log::shutdown(); }
  std::string logged() { return read_text(log::current_file()); }
  testing::TempDir dir_;
};

TEST_F(FfmpegLogTest, MessagesBecomeRecordsAtTheirLevelAndNotStandardError) {
  ::testing::internal::CaptureStderr();
  av_log(nullptr, AV_LOG_ERROR, "cannot load libcuda.so.%d\n", 1);
  // This piece has no newline, so its record has to wait for the next call, which completes the
  // line.
  av_log(nullptr, AV_LOG_WARNING, "first half, ");
  av_log(nullptr, AV_LOG_WARNING, "second half\n");
  {
    media::QuietFfmpegLog quiet;
    // FFmpeg's own level is still error here; the guard's lifetime is what turns the record into a
    // Debug one.
    av_log(nullptr, AV_LOG_ERROR, "Error creating a MFX session: %d\n", -9);
  }
  av_log(nullptr, AV_LOG_TRACE, "trace is dropped\n");
  // FFmpeg's default callback prints to standard error, so an empty capture shows that the errors
  // and warnings above did not go through it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  const std::string all = logged();
  std::string error = line_with(all, "cannot load libcuda.so.1");
  EXPECT_NE(error.find("ERROR"), std::string::npos) << all;
  EXPECT_NE(error.find(media::kFfmpegLogTarget), std::string::npos) << all;
  std::string joined = line_with(all, "first half, second half");
  EXPECT_NE(joined.find("WARN"), std::string::npos) << "pieces of one line make one record: " << all;
  std::string quiet = line_with(all, "Error creating a MFX session: -9");
  EXPECT_NE(quiet.find("DEBUG"), std::string::npos) << all;
  EXPECT_EQ(all.find("trace is dropped"), std::string::npos);
}

TEST(FfmpegLibrariesInUse, NamesEachLibraryWithVersionAndMappedFile) {
  const std::string text = media::ffmpeg_libraries_in_use();
  // The space after each name keeps it from matching inside a file name such as libavformat.so.
  for (std::string_view name :
       {"libavformat ", "libavcodec ", "libavutil ", "libavfilter ", "libavdevice ", "libswresample ", "libswscale "})
    EXPECT_NE(text.find(name), std::string::npos) << name << " in " << text;
  EXPECT_NE(text.find("libavformat.so"), std::string::npos) << text;
  EXPECT_EQ(text.find("unknown file"), std::string::npos) << text;
}

}  // namespace
}  // namespace nolu
