#include <gtest/gtest.h>

#include <chrono>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image_fixtures.h"
#include "imaging/image_format.h"
#include "imaging/picture_ops.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

TEST(Decode, EachFormatGivesItsColourTypeAndSize) {
  struct Case {
    const char* name;
    fs::path file;
    ColorType type;
    std::uint32_t width, height;
  };
  const std::vector<Case> cases = {
      {"png with alpha", alpha_png(), ColorType::Rgba8, 64, 48},
      {"16-bit png", rgb48_png(), ColorType::Rgb16, 64, 48},
      {"grey png", gray_png(), ColorType::L8, 64, 48},
      {"grey jpeg", grey_jpeg(), ColorType::L8, 64, 48},
      {"cmyk jpeg", cmyk_jpeg(0, 255, 255, 0), ColorType::Rgb8, 64, 48},
      {"ffmpeg jpeg", testsrc_jpeg(64, 48), ColorType::Rgb8, 64, 48},
      {"webp with alpha", alpha_webp(), ColorType::Rgba8, 64, 48},
      {"tiff", rgba_tiff(), ColorType::Rgba8, 64, 48},
      {"bmp", rgb_bmp(), ColorType::Rgb8, 64, 48},
      {"ico with png", png_ico(), ColorType::Rgba8, 64, 48},
      {"ico with bmp", bmp_ico(), ColorType::Rgba8, 64, 48},
      {"gif first frame", animated_gif(), ColorType::Rgba8, 64, 48},
      {"animated webp first frame", animated_webp(), ColorType::Rgba8, 64, 48},
  };
  for (const auto& c : cases) {
    auto picture = decode_file_by_extension(c.file.string());
    ASSERT_TRUE(picture.ok()) << c.name << ": " << picture.error();
    EXPECT_EQ(picture->type, c.type) << c.name;
    EXPECT_EQ(picture->width, c.width) << c.name;
    EXPECT_EQ(picture->height, c.height) << c.name;
  }
}

TEST(Decode, TransparencyAndInksSurvive) {
  const Picture png = decode_file_by_extension(alpha_png().string()).value();
  EXPECT_EQ(pixel_rgba8(png, 5, 5).a, 0);
  EXPECT_EQ(pixel_rgba8(png, 50, 5).a, 255);
  const Picture webp = decode_file_by_extension(alpha_webp().string()).value();
  EXPECT_EQ(pixel_rgba8(webp, 5, 5).a, 0);
  const Picture ico = decode_file_by_extension(png_ico().string()).value();
  EXPECT_EQ(pixel_rgba8(ico, 5, 5).a, 0);
  // Magenta and yellow inks, no cyan, no black: red.
  const Rgba8 red = pixel_rgba8(decode_file_by_extension(cmyk_jpeg(0, 255, 255, 0).string()).value(), 10, 10);
  EXPECT_GT(red.r, 240);
  EXPECT_LT(red.g, 15);
  EXPECT_LT(red.b, 15);
  const Rgba8 grey = pixel_rgba8(decode_file_by_extension(cmyk_jpeg(0, 0, 0, 128).string()).value(), 10, 10);
  EXPECT_NEAR(grey.r, 127, 3);
}

TEST(Decode, AnAnimatedWebpGivesItsFirstFrame) {
  const Picture first = decode_file_by_extension(animated_webp().string()).value();
  // The lossless animation's first frame is testsrc2's first picture, which the BMP holds.
  const Picture still = decode_file_by_extension(rgb_bmp().string()).value();
  EXPECT_GT(psnr(first, still), 40.0);
  EXPECT_EQ(pixel_rgba8(first, 0, 0).a, 255);
}

TEST(Decode, TheExtensionChoosesTheDecoder) {
  nolu::testing::TempDir dir;
  const fs::path png_named_jpg = dir / "photo.jpg";
  fs::copy_file(alpha_png(), png_named_jpg);
  EXPECT_FALSE(decode_file_by_extension(png_named_jpg.string()).ok());
  const fs::path png_named_bmp = dir / "photo.bmp";
  fs::copy_file(alpha_png(), png_named_bmp);
  EXPECT_FALSE(decode_file_by_extension(png_named_bmp.string()).ok());
  const fs::path unknown = dir / "photo.heic";
  fs::copy_file(alpha_png(), unknown);
  auto refused = decode_file_by_extension(unknown.string());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("heic"), std::string::npos);
  EXPECT_FALSE(decode_file_by_extension(dir.path().string() + "/missing.png").ok());
  EXPECT_FALSE(decode_file_by_extension(dir.path().string()).ok());  // a folder
}

TEST(Decode, AHugeDeclaredSizeIsRefusedFromTheHeader) {
  nolu::testing::TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  auto refused = decode_file_by_extension(png_declaring(dir.path(), 100000, 100000).string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("image too large: 100000x100000", 0), 0u) << refused.error();
  // Allocating 40 GB (or zero-filling it) would take far longer than this.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(Signature, TheFirstBytesNameTheFormat) {
  struct Case {
    std::string bytes;
    std::optional<ImageFormat> format;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"\x89PNG\r\n\x1a\n...."s, ImageFormat::Png},     {"\xff\xd8\xff\xe0"s, ImageFormat::Jpeg},
      {"GIF89a"s, ImageFormat::Gif},                     {"RIFF\x10\0\0\0WEBPVP8 "s, ImageFormat::WebP},
      {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},         {"II*\0"s, ImageFormat::Tiff},
      {"BM6\0"s, ImageFormat::Bmp},                      {"\0\0\1\0\1\0"s, ImageFormat::Ico},
      {"\0\0\0 ftypavif"s, ImageFormat::Avif},           {"qoif"s, ImageFormat::Qoi},
      {"P6\n"s, ImageFormat::Pnm},                       {"hello"s, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(image_format_from_signature(head), c.format) << c.bytes;
  }
}

// Every encoder's output reads back with the same size through our decoder.
TEST(Encode, StandardWriterOutputsReadBack) {
  const Picture source = decode_file_by_extension(alpha_png().string()).value();
  struct Case {
    OutputFormat format;
    ImageFormat read_as;
    ColorType expected;
  };
  const std::vector<Case> cases = {
      {OutputFormat::Png, ImageFormat::Png, ColorType::Rgba8},   {OutputFormat::Jpeg, ImageFormat::Jpeg, ColorType::Rgb8},
      {OutputFormat::WebP, ImageFormat::WebP, ColorType::Rgba8}, {OutputFormat::Gif, ImageFormat::Gif, ColorType::Rgba8},
      {OutputFormat::Bmp, ImageFormat::Bmp, ColorType::Rgba8},   {OutputFormat::Tiff, ImageFormat::Tiff, ColorType::Rgba8},
      {OutputFormat::Ico, ImageFormat::Ico, ColorType::Rgba8},
  };
  for (const auto& c : cases) {
    auto bytes = encode_standard(source, c.format);
    ASSERT_TRUE(bytes.ok()) << image_format_name(c.read_as) << ": " << bytes.error();
    auto back = decode_picture(*bytes, c.read_as);
    ASSERT_TRUE(back.ok()) << image_format_name(c.read_as) << ": " << back.error();
    EXPECT_EQ(back->type, c.expected) << image_format_name(c.read_as);
    EXPECT_EQ(back->width, 64u);
    EXPECT_EQ(back->height, 48u);
  }
}

TEST(Encode, WideSamplesAreKeptWhereTheFormatTakesThem) {
  const Picture wide = decode_file_by_extension(rgb48_png().string()).value();
  EXPECT_EQ(decode_picture(encode_png(wide, PngLevel::Best).value(), ImageFormat::Png)->type, ColorType::Rgb16);
  EXPECT_EQ(decode_picture(encode_standard(wide, OutputFormat::Tiff).value(), ImageFormat::Tiff)->type,
            ColorType::Rgb16);
  EXPECT_EQ(decode_picture(encode_standard(wide, OutputFormat::WebP).value(), ImageFormat::WebP)->type,
            ColorType::Rgb8);
  EXPECT_FALSE(encode_standard(wide, OutputFormat::Gif).ok());
  EXPECT_FALSE(encode_jpeg(wide, 80).ok());
  Picture floats = convert_picture(wide, ColorType::Rgb32F);
  EXPECT_FALSE(encode_standard(floats, OutputFormat::Png).ok());
}

TEST(Encode, WebpLosslessKeepsEveryPixel) {
  const Picture source = decode_file_by_extension(alpha_png().string()).value();
  const Picture back = decode_picture(encode_webp_lossless(source).value(), ImageFormat::WebP).value();
  EXPECT_EQ(back.bytes, source.bytes);
}

TEST(Encode, PngLevelsChangeOnlyTheSize) {
  const Picture source = decode_file_by_extension(testsrc_jpeg(320, 240).string()).value();
  const auto fast = encode_png(source, PngLevel::Fastest).value();
  const auto best = encode_png(source, PngLevel::Best).value();
  EXPECT_LT(best.size(), fast.size());
  EXPECT_EQ(decode_picture(fast, ImageFormat::Png)->bytes, decode_picture(best, ImageFormat::Png)->bytes);
}

}  // namespace
}  // namespace nolu::imaging

namespace nolu::imaging {
namespace {

TEST(Encode, GifPaletteKeepsTheTransparentAreaAndTheColours) {
  const Picture source = decode_file_by_extension(testing::alpha_png().string()).value();
  const Picture back = decode_picture(encode_standard(source, OutputFormat::Gif).value(), ImageFormat::Gif).value();
  EXPECT_EQ(pixel_rgba8(back, 5, 5).a, 0);
  EXPECT_EQ(pixel_rgba8(back, 50, 5).a, 255);
  // The opaque half: 256 trained colours for a smooth gradient stay close to it.
  const Picture opaque_source = crop_picture(source, {32, 0, 32, 48}).value();
  const Picture opaque_back = crop_picture(back, {32, 0, 32, 48}).value();
  EXPECT_GT(testing::psnr(opaque_source, opaque_back), 30.0);
}

}  // namespace
}  // namespace nolu::imaging
