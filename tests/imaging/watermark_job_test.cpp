// The watermark reaches pictures through the still-image conversion and through nolu-dev,
// whose text part finds the packaged Chinese face in the resource folder.
#include <gtest/gtest.h>

#include "base/process.h"
#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "ipc/json.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

TEST(WatermarkJob, ConvertImageDrawsTheWatermark) {
  nolu::testing::TempDir dir;
  ipc::ImageConversionParams params;
  params.task_id = "t";
  params.input_path = testsrc_jpeg(160, 120).string();
  params.output_path = (dir / "marked.png").string();
  params.format = "png";
  ipc::ImageWatermark image;
  image.path = alpha_png().string();  // 64x48, right half opaque
  image.scale = 1;
  image.opacity = 1;
  // Both positions are zero while an anchor is set as well; the pixels checked below show that the
  // anchor decides.
  image.x = "0";
  image.y = "0";
  image.anchor = "br";
  params.watermark = ipc::WatermarkConfig{std::nullopt, image};
  auto details = convert_image(params, {});
  ASSERT_TRUE(details.ok()) << details.error();
  auto plain = decode_file_by_extension(params.input_path).value();
  auto marked = decode_file_by_extension(params.output_path).value();
  // The 64x48 mark starts at (160 - 64 - 10, 120 - 48 - 10) = (86, 62), so output pixel (145, 105)
  // is the mark's own pixel (59, 43), inside its opaque half.
  const Picture mark = convert_picture(decode_file_by_extension(image.path).value(), ColorType::Rgba8);
  // The mark's opaque right half lands 10 px from the bottom-right corner.
  EXPECT_EQ(pixel_rgba8(marked, 160 - 10 - 5, 120 - 10 - 5), pixel_rgba8(mark, 59, 43));
  // This pixel lies far outside the mark. Exact equality works because PNG is lossless, so the
  // output still holds the decoded JPEG values.
  EXPECT_EQ(pixel_rgba8(marked, 5, 5), pixel_rgba8(convert_picture(plain, ColorType::Rgba8), 5, 5));
}

TEST(WatermarkJob, DevCommandDrawsChineseTextWithThePackagedFont) {
  nolu::testing::TempDir dir;
  const auto out = dir / "out.png";
  const std::string config =
      R"({"text":{"content":"水印 Nolu","font_size":24,"color":"#00FF00","opacity":1,"x":"center","y":"center"}})";
  auto run = process::run({(nolu::testing::build_bin_dir() / "nolu-dev").string(), "watermark", "image",
                           testsrc_jpeg(320, 240).string(), out.string(), config});
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
  // All of stdout is parsed, so the command has to print its JSON answer there and nothing else;
  // notes about fonts go to stderr.
  auto answer = ipc::parse_json_text(run->out);
  ASSERT_TRUE(answer.ok()) << run->out;
  EXPECT_EQ((*answer)["ok"]["width"], 320);
  // The config names no font, so the fallback search runs, and the packaged face beside the binary
  // has to win it.
  EXPECT_NE(run->err.find("fallback font used: " +
                          (nolu::testing::build_bin_dir() / "resources/fonts/NotoSansSC-Regular.otf").string()),
            std::string::npos)
      << run->err;
  EXPECT_TRUE(fs::exists(out));

  auto failed = process::run({(nolu::testing::build_bin_dir() / "nolu-dev").string(), "watermark", "image",
                              testsrc_jpeg(320, 240).string(), (dir / "x.png").string(),
                              R"({"image":{"path":"/nonexistent.png","scale":1,"opacity":1,"x":"0","y":"0"}})"});
  // The run counts as ok because the program started and ended; the failure itself shows in exit
  // code 1 and in the JSON on stdout.
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->exit_code, 1);
  EXPECT_NE(failed->out.find("{\"error\":\"Failed to open watermark image: "), std::string::npos) << failed->out;
}

}  // namespace
}  // namespace nolu::imaging
