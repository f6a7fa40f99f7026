/*
 * Runs the dev command with a job or image request and checks what a caller sees: the exit code
 * and the JSON lines printed. In the job runs, event lines carry a payload object and the last
 * line carries the outcome, ok or error. Job requests are built as Json and passed as one text
 * argument, with inputs from the image fixtures and outputs in a temporary folder that lasts for
 * one test.
 */
#include <gtest/gtest.h>

#include "imaging/image_fixtures.h"
#include "ipc/json.h"
#include "support/json_lines.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

using DevRun = nolu::testing::JsonLinesRun;
using nolu::testing::run_dev;

TEST(DevCommand, ConvertImagePrintsTheCompletionAndTheDetails) {
  nolu::testing::TempDir dir;
  const fs::path out = dir / "out.webp";
  ipc::Json args = {{"task_id", "t1"},
                    {"input_path", alpha_png().string()},
                    {"output_path", out.string()},
                    {"format", "webp"},
                    {"width", 32}};
  DevRun run = run_dev({"job", "convert-image", ipc::write_json(args)});
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0]["payload"]["event_type"], "complete");
  EXPECT_EQ(run.lines[0]["payload"]["task_type"], "convert-to-image");
  EXPECT_EQ(run.lines[0]["payload"]["output_size"], fs::file_size(out));
  EXPECT_EQ(run.lines[1]["ok"]["streams"][0]["width"], 32);
  // Only the width was asked for, so the height follows the 64x48 source: 48 * 32 / 64 = 24.
  EXPECT_EQ(run.lines[1]["ok"]["streams"][0]["height"], 24);
}

TEST(DevCommand, CompressImagePrintsEveryStepAndAnError) {
  nolu::testing::TempDir dir;
  ipc::Json args = {
      {"task_id", "t1"}, {"input_path", alpha_png().string()}, {"output_path", (dir / "out.png").string()}};
  DevRun run = run_dev({"job", "compress-image", ipc::write_json(args)});
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 7u);  // five steps, complete, the result
  EXPECT_EQ(run.lines[5]["payload"]["event_type"], "complete");
  // A PNG that declares pixels it does not hold: the decoder's failure is the job's error.
  args["input_path"] = png_declaring(dir.path(), 64, 48).string();
  DevRun failed = run_dev({"job", "compress-image", ipc::write_json(args)});
  EXPECT_EQ(failed.exit_code, 1);
  ASSERT_FALSE(failed.lines.empty());
  EXPECT_EQ(failed.lines[failed.lines.size() - 2]["payload"]["event_type"], "error");
  // rfind(prefix, 0) can match only at position 0, so a result of 0 means the text starts with the
  // prefix; the decoder's words after it are free to change.
  EXPECT_EQ(failed.lines.back()["error"].get<std::string>().rfind("无法打开图片文件: ", 0), 0u) << failed.lines.back();
}

TEST(DevCommand, AnimatedWritesAGifOrAnApngAndPrintsItsEvents) {
  nolu::testing::TempDir dir;
  for (const std::string format : {"gif", "apng"}) {
    SCOPED_TRACE(format);
    // The APNG goes to a .png name, so the request's format, not the extension, has to choose the
    // animated encoder; the codec check below fails if a plain PNG is written.
    const fs::path out = dir / (format == "gif" ? "clip.gif" : "clip.png");
    ipc::Json args = {{"task_id", "a1"},
                      {"input_path", clip_mp4().string()},
                      {"output_path", out.string()},
                      {"format", format},
                      {"width", 80},
                      {"frame_rate", "5"}};
    DevRun run = run_dev({"job", "animated", ipc::write_json(args)});
    ASSERT_EQ(run.exit_code, 0);
    // The shortest run is one progress event, complete and the result. The number of progress
    // events is not fixed, so complete is found by counting from the end.
    ASSERT_GE(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0]["payload"]["event_type"], "progress");
    const ipc::Json& complete = run.lines[run.lines.size() - 2]["payload"];
    EXPECT_EQ(complete["event_type"], "complete");
    EXPECT_EQ(complete["task_type"], "convert-to-animated-image");
    EXPECT_EQ(complete["file_type"], format);
    EXPECT_EQ(complete["output_size"], fs::file_size(out));
    const auto probed = ffprobe(out);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codec, format);
    EXPECT_EQ(probed->width, 80u);
  }
  DevRun refused = run_dev({"job", "animated", R"({"task_id":"a2","input_path":"x.mp4","format":"webp"})"});
  EXPECT_EQ(refused.exit_code, 1);
  // The error is already the first line: a refused format prints no event before it.
  EXPECT_EQ(refused.lines.at(0)["error"], "convert-to-animated-image 暂仅支持 GIF/APNG，收到格式: webp");
}

TEST(DevCommand, IdentifyNamesFormatColourTypeAndSize) {
  nolu::testing::TempDir dir;
  // The content decides the format, whatever the name says.
  fs::copy_file(rgb48_png(), dir / "photo.jpg");
  DevRun run = run_dev({"image", "identify", (dir / "photo.jpg").string()});
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  // The whole object is compared, so an extra or a missing field fails too.
  EXPECT_EQ(run.lines[0], (ipc::Json{{"format", "png"}, {"color_type", "Rgb16"}, {"width", 64}, {"height", 48}}));
  DevRun huge = run_dev({"image", "identify", png_declaring(dir.path(), 100000, 100000).string()});
  EXPECT_EQ(huge.exit_code, 1);
  EXPECT_EQ(huge.lines.at(0)["error"].get<std::string>().rfind("image too large", 0), 0u);
}

}  // namespace
}  // namespace nolu::imaging
