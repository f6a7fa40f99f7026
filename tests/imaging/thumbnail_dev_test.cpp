// nolu-dev thumb prints the ThumbnailResult the page would get, and writes the file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>

#include "base/process.h"
#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "ipc/json.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

namespace fs = std::filesystem;

// Runs the built nolu-dev program as a child process and checks the JSON it prints and the
// thumbnail file it leaves. run_thumb drops the exit code and the error stream, so an ok result
// means that the program ran and printed valid JSON, not that a thumbnail was made; a failure has
// to be read from the JSON's "error" field. The memory test relies on the work being done in
// children, whose peak size the system records apart from the test's own.
Result<ipc::Json> run_thumb(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {(nolu::testing::build_bin_dir() / "nolu-dev").string(), "thumb"};
  argv.insert(argv.end(), args.begin(), args.end());
  NOLU_ASSIGN_OR_RETURN(auto outcome, process::run(argv));
  return ipc::parse_json_text(outcome.out);
}

TEST(ThumbDevCommand, WritesAViewableCoverThumbnail) {
  nolu::testing::TempDir dir;
  const std::string folder = (dir / "thumbs").string();
  auto printed = run_thumb({testing::clip_mp4().string(), "--width", "320", "--fit", "cover", "--cache-dir", folder});
  ASSERT_TRUE(printed.ok()) << printed.error();
  const ipc::Json& result = *printed;
  EXPECT_EQ(result["width"], 320);
  // No height was asked for, so it follows from the 320x240 clip at width 320.
  EXPECT_EQ(result["height"], 240);
  EXPECT_EQ(result["sourceWidth"], 320);
  EXPECT_TRUE(result["dataUrl"].is_null());
  const std::string path = result["thumbnailPath"].get<std::string>();
  EXPECT_TRUE(path.starts_with(folder + "/thumb_")) << path;
  auto picture = decode_file_by_extension(path);
  ASSERT_TRUE(picture.ok()) << picture.error();
  EXPECT_EQ(picture->width, 320u);

  auto missing = run_thumb({"/no/such.mp4", "--cache-dir", folder});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ((*missing)["error"], "文件不存在: /no/such.mp4");
  auto audio = run_thumb({nolu::testing::sine_wav().string(), "--cache-dir", folder});
  ASSERT_TRUE(audio.ok());
  // A sound file has no picture, which is a plain null and not an error object.
  EXPECT_TRUE(audio->is_null());
}

// The largest resident size any child of this test reached, in MiB.
double children_peak_mib() {
  // Covers children that have ended and been waited for, and gives the largest one rather than a
  // sum. The value cannot fall during the process, so children of earlier tests count as well.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

TEST(ThumbDevCommand, AHugePicturesCardAndThumbnailStayInBoundedMemory) {
  nolu::testing::TempDir dir;
  nolu::testing::TempHome home;
  const fs::path huge = testing::huge_grey_png(dir.path());
  auto thumb = run_thumb({huge.string(), "--cache-dir", (dir / "thumbs").string()});
  ASSERT_TRUE(thumb.ok()) << thumb.error();
  // With no size asked for, the 1280x720 bound applies: the square picture is held by its height
  // and comes out 720 wide.
  EXPECT_EQ((*thumb)["width"], 720) << *thumb;
  EXPECT_EQ((*thumb)["sourceWidth"], 16384);
  // Held whole as 8-bit RGB, 16384 x 16384 pixels would take 768 MiB, so this limit fails if the
  // picture is expanded in full. Checking before the card runs tells which command went over.
  EXPECT_LT(children_peak_mib(), 300.0);

  // Run directly instead of through run_thumb, because the exit code and the error output are
  // needed here.
  auto card = process::run({(nolu::testing::build_bin_dir() / "nolu-dev").string(), "media", "card", huge.string()});
  ASSERT_TRUE(card.ok()) << card.error();
  ASSERT_EQ(card->exit_code, 0) << card->out << card->err;
  auto printed = ipc::parse_json_text(card->out);
  ASSERT_TRUE(printed.ok()) << card->out;
  EXPECT_EQ((*printed)["thumbnail"]["height"], 720) << card->out;
  EXPECT_LT(children_peak_mib(), 300.0);
}

}  // namespace
}  // namespace nolu::imaging
