// The picture tasks' records settled into the requests their jobs take.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "imaging/image_requests.h"

namespace nolu::imaging {
namespace {

using O = std::optional<std::string>;
constexpr PictureRoad kStill = PictureRoad::kStill;
constexpr PictureRoad kAnimated = PictureRoad::kAnimated;

// Each row becomes a full request record, and the expected record is a copy of it with only the
// output and format replaced. Comparing whole records therefore also catches a change to the task
// id, input path or width.
TEST(ImageConversionRequest, SettlesTheOutputAndTheRoad) {
  struct Case {
    const char* what;
    std::string input;
    std::string output;
    std::string format;
    // Expected exactly, letter case included: "/m/a.png" sent with "PNG" and no output must give
    // "/m/a.PNG", not "/m/a.png".
    std::string want_output;
    std::string want_format;
    PictureRoad want_road;
  };
  // The jpg default needs both fields empty: "/m/a.png" alone settles to "/m/a.jpg" and "jpg",
  // while an empty format beside "/m/b.webp" stays empty. That last row is still animated, because
  // a still output name leaves the GIF input to decide.
  const Case cases[] = {
      {"a given output and format stay as sent", "/m/a.gif", "/m/out.JPG", "jpg", "/m/out.JPG", "jpg", kStill},
      {"no output: beside the input, named by the format", "/m/a.jpg", "", "webp", "/m/a.webp", "webp", kStill},
      {"no output and no format: a JPEG", "/m/a.png", "", "", "/m/a.jpg", "jpg", kStill},
      {"no output: the format's case is kept in the name", "/m/a.png", "", "PNG", "/m/a.PNG", "PNG", kStill},
      {"a bare input name gives a bare output name", "a.bmp", "", "tif", "a.tif", "tif", kStill},
      {"a GIF to PNG is an animated PNG", "/m/a.gif", "", "png", "/m/a.png", "png", kAnimated},
      {"a still picture to GIF", "/m/a.jpg", "", "gif", "/m/a.gif", "gif", kAnimated},
      {"an empty format with an output is not defaulted", "/m/a.gif", "/m/b.webp", "", "/m/b.webp", "", kAnimated},
      // The road asks the imaging jobs' own question: a named format decides, only a blank
      // one looks at the output, then the input.
      {"a named APNG", "/m/a.png", "/m/b.jpg", " APNG ", "/m/b.jpg", " APNG ", kAnimated},
      {"png with an animated output name", "/m/a.png", "/m/b.GIF", "png", "/m/b.GIF", "png", kAnimated},
      {"a named still format wins over an animated input", "/m/a.gif", "/m/b.jpg", "jpg", "/m/b.jpg", "jpg", kStill},
      {"a named still format wins over an animated output", "/m/a.gif", "/m/b.gif", "webp", "/m/b.gif", "webp", kStill},
      {"jpg from a PNG", "/m/a.png", "/m/b.jpg", "jpg", "/m/b.jpg", "jpg", kStill},
      {"a blank format follows the output", "/m/a.png", "/m/b.gif", "  ", "/m/b.gif", "  ", kAnimated},
  };
  for (const auto& c : cases) {
    // All rows share the assertions below, so the row's text is what identifies a failing one.
    SCOPED_TRACE(c.what);
    ipc::ImageConversionParams params;
    params.task_id = "t";
    params.input_path = c.input;
    params.output_path = c.output;
    params.format = c.format;
    params.width = 320;
    auto request = image_conversion_request(params);
    // A refused row ends the whole test here, since the lines below read a value that a refusal
    // does not have.
    ASSERT_TRUE(request) << request.error();
    ipc::ImageConversionParams want = params;
    want.output_path = c.want_output;
    want.format = c.want_format;
    EXPECT_EQ(request->params, want);
    EXPECT_EQ(request->road, c.want_road);
  }
}

TEST(AnimatedConversionRequest, SettlesTheFormatAndTheOutputOrRefuses) {
  struct Case {
    const char* what;
    std::string format;
    O output;
    // Empty marks a refusal and selects the branch that checks the error text. It is not the
    // expectation for a row sent without an output, which expects a derived path.
    O want_output;  // none: refused
    // Not read in refused rows, where kGif only fills the field.
    AnimatedFormat want_format;
  };
  // A derived name takes the file extension, not the format's name: " APNG " for "/m/clip.mp4"
  // gives "/m/clip.png". An output that is given stays as sent, as "/m/x.GIF" does.
  const Case cases[] = {
      {"a GIF with its output", "gif", O{"/m/x.GIF"}, O{"/m/x.GIF"}, AnimatedFormat::kGif},
      {"an APNG with its output, whatever it ends in", "apng", O{"/m/x.apng"}, O{"/m/x.apng"}, AnimatedFormat::kApng},
      {"the format trimmed and lower-cased", " APNG ", O{}, O{"/m/clip.png"}, AnimatedFormat::kApng},
      {"no output: a GIF beside the input", "Gif", O{}, O{"/m/clip.gif"}, AnimatedFormat::kGif},
      {"a blank output is none", "gif", O{"  "}, O{"/m/clip.gif"}, AnimatedFormat::kGif},
      {"webp is refused", "webp", O{"/m/x.webp"}, O{}, AnimatedFormat::kGif},
      {"png is refused", "png", O{}, O{}, AnimatedFormat::kGif},
      {"the refusal names the format as sent", " WebP", O{}, O{}, AnimatedFormat::kGif},
      {"an empty format is refused", "", O{}, O{}, AnimatedFormat::kGif},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::GifConversionArgs args;
    args.task_id = "a";
    args.input_path = "/m/clip.mp4";
    args.output_path = c.output;
    args.format = c.format;
    args.frame_rate = "5";
    auto request = animated_conversion_request(args);
    if (!c.want_output) {
      ASSERT_FALSE(request);
      // The message ends with the format untouched, so " WebP" must keep its leading space and its
      // capitals.
      EXPECT_EQ(request.error(), "convert-to-animated-image 暂仅支持 GIF/APNG，收到格式: " + c.format);
      continue;
    }
    ASSERT_TRUE(request) << request.error();
    // Only the output is replaced: the record's own format text stays as sent, such as " APNG ",
    // and the settled value is checked separately through the request's format.
    ipc::GifConversionArgs want = args;
    want.output_path = c.want_output;
    EXPECT_EQ(request->args, want);
    EXPECT_EQ(request->format, c.want_format);
  }
  // The APNG name is "apng" even though derived APNG files end in ".png", so the name cannot serve
  // as the extension.
  EXPECT_EQ(animated_format_name(AnimatedFormat::kGif), "gif");
  EXPECT_EQ(animated_format_name(AnimatedFormat::kApng), "apng");
}

TEST(ImageCompressionRequest, KeepsTheRecordAndSettlesTheRoad) {
  struct Case {
    const char* what;
    O format;
    std::string output;
    std::string input;
    PictureRoad want_road;
  };
  // The row with neither format nor output falls through to "/m/a.GIF", which also shows that the
  // extension's case does not matter.
  const Case cases[] = {
      {"a GIF compressed to JPG is a still picture", O{"jpg"}, "/m/a.jpg", "/m/a.gif", kStill},
      {"a GIF compressed as it is keeps its frames", O{}, "/m/b.gif", "/m/a.gif", kAnimated},
      {"no format and no output follow the input", O{}, "", "/m/a.GIF", kAnimated},
      {"a still input without format or output", O{}, "", "/m/a.png", kStill},
      {"a named APNG", O{"apng"}, "/m/b.png", "/m/a.png", kAnimated},
      {"a named format wins over the paths", O{"webp"}, "/m/b.gif", "/m/a.gif", kStill},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::ImageCompressionArgs args;
    args.task_id = "c";
    args.input_path = c.input;
    args.output_path = c.output;
    args.format = c.format;
    args.quality = 70;
    auto request = image_compression_request(args);
    ASSERT_TRUE(request) << request.error();
    // Nothing is filled in here, unlike in a conversion: an empty output path stays empty and an
    // absent format stays absent.
    EXPECT_EQ(request->args, args);
    EXPECT_EQ(request->road, c.want_road);
  }
}

}  // namespace
}  // namespace nolu::imaging
