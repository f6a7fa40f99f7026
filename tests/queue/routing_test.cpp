// The routing rules and the parallelism from the environment.
#include <gtest/gtest.h>

#include "queue/parallelism.h"
#include "queue/routing.h"

namespace nolu::queue {
namespace {

// Pins three pure functions with tables of inputs and results; no queue, database or worker is
// involved. The extension check decides what counts as an image, the watermark routing turns a
// video request into image parameters or hands it back, and the parallelism choice turns a text
// and a core count into a number of slots.
TEST(Routing, ImageExtensionTableMatchesWholeLowerCasedTexts) {
  EXPECT_TRUE(is_image_extension("JPG"));
  EXPECT_TRUE(is_image_extension("tif"));
  EXPECT_FALSE(is_image_extension("avif"));
  EXPECT_FALSE(is_image_extension("heic"));
  EXPECT_FALSE(is_image_extension(".jpg"));
  EXPECT_FALSE(is_image_extension(" jpg"));
  // Names only the conversion's encoder or a file name takes are no image extension here.
  for (const char* other : {"mjpeg", "apng", "jfif", "jpe", "dib"}) EXPECT_FALSE(is_image_extension(other)) << other;
}

// One request and the road it must take. The first field names the case in a failure message; the
// next three are copied into the request.
struct WatermarkCase {
  const char* what;
  std::optional<std::string> input_file_type;
  std::string input_path;
  std::optional<std::string> format;
  std::optional<std::string> image_format;  // none: the video road
};

// The image road is taken when the input or the asked format is an image. An image format is used
// in lower case, so "WEBP" gives "webp"; an unusable one falls back to jpg, as with "photo.png"
// asked as "mp4". With no format the input's extension decides: "photo.PNG" gives "png".
TEST(Routing, WatermarkRoads) {
  const WatermarkCase cases[] = {
      {"image file type on a video name", "image", "clip.mp4", std::nullopt, "jpg"},
      {"image extension in capitals", std::nullopt, "photo.PNG", std::nullopt, "png"},
      {"image input, video format", std::nullopt, "photo.png", "mp4", "jpg"},
      {"format with a blank is no image format", std::nullopt, "photo.png", " png", "jpg"},
      {"video input, image format", std::nullopt, "clip.mp4", "webp", "webp"},
      {"image format in capitals", std::nullopt, "clip.mp4", "WEBP", "webp"},
      {"video file type on a video", "video", "clip.mp4", std::nullopt, std::nullopt},
      {"video input, video format", std::nullopt, "clip.mp4", "mov", std::nullopt},
      {"file type compared case-sensitively", "Image", "clip.mp4", std::nullopt, std::nullopt},
      // The animated PNG's own name keeps its format, so the image step animates it.
      {"an animated PNG asked as apng", "image", "anim.apng", "apng", "apng"},
      {"an animated PNG's extension without a file type", std::nullopt, "anim.APNG", std::nullopt, "apng"},
      {"apng asked for a video name", std::nullopt, "clip.mp4", "apng", "apng"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::VideoConversionArgs args;
    args.task_id = "w";
    args.input_path = c.input_path;
    args.input_file_type = c.input_file_type;
    args.format = c.format;
    auto road = route_watermark_task(args);
    auto* image = std::get_if<ipc::ImageConversionParams>(&road);
    // Checks the road before the format is read: past this line, an image result means the case
    // has an expected format.
    ASSERT_EQ(image != nullptr, c.image_format.has_value());
    if (!image) {
      // The video road must return the request unchanged, so the whole argument struct is
      // compared.
      EXPECT_EQ(std::get<ipc::VideoConversionArgs>(road), args);
      continue;
    }
    EXPECT_EQ(image->format, *c.image_format);
    EXPECT_EQ(image->input_file_type, "image");
    EXPECT_EQ(image->output_path, "");
    EXPECT_EQ(image->task_id, "w");
  }
}

// Only the format is lower-cased: both paths keep their ".PNG" as given.
TEST(Routing, WatermarkImageRoadCarriesTheOutputAndTheWatermark) {
  ipc::VideoConversionArgs args;
  args.task_id = "w";
  args.input_path = "/p/photo.PNG";
  args.output_path = "/o/photo_watermarked.PNG";
  args.watermark = ipc::WatermarkConfig{};
  args.watermark->image = ipc::ImageWatermark{};
  args.watermark->image->path = "/p/logo.png";
  auto road = route_watermark_task(args);
  auto* image = std::get_if<ipc::ImageConversionParams>(&road);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->input_path, "/p/photo.PNG");
  EXPECT_EQ(image->output_path, "/o/photo_watermarked.PNG");
  EXPECT_EQ(image->format, "png");
  EXPECT_EQ(image->watermark, args.watermark);
}

// The variable counts only if the whole text is a positive number, with at most one leading plus,
// and is capped at 32. 18446744073709551615 still fits 64 bits and gives 32; one more overflows
// and is treated like an unset variable. Then the core count decides, kept between 2 and 8: 1
// gives 2, 16 gives 8. A count of 0, meaning unknown, gives 4.
TEST(Parallelism, FromTheVariableOrTheMachine) {
  struct Case {
    std::optional<std::string_view> variable;
    unsigned hardware;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"3", 6, 3},
      {"+3", 6, 3},
      {"100", 6, 32},
      {"18446744073709551615", 6, 32},
      {"18446744073709551616", 6, 6},
      {"", 6, 6},
      {"+", 6, 6},
      {"0", 6, 6},
      {"-1", 6, 6},
      {"1e2", 6, 6},
      {" 3", 6, 6},
      {"3 ", 6, 6},
      {"++3", 6, 6},
      {std::nullopt, 1, 2},
      {std::nullopt, 6, 6},
      {std::nullopt, 16, 8},
      {std::nullopt, 0, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_parallelism(c.variable, c.hardware), c.expected)
        << std::string(c.variable.value_or("<unset>")) << " / " << c.hardware;
  }
}

}  // namespace
}  // namespace nolu::queue
