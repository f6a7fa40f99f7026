// Watermarks drawn onto generated pictures, checked by where pixels changed and by what
// they became.
#include <gtest/gtest.h>

#include <fstream>

#include "base/log.h"
#include "base/process.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/watermark.h"
#include "imaging/watermark_text.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

namespace fs = std::filesystem;

// The tests read both files from the system's font folders, so these fonts must be installed where
// the tests run.
const std::string kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const std::string kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Blue and red share no colour channel, so a blend of the two can be read from the red and blue
// values separately.
constexpr Rgba8 kBlue{0, 0, 255, 255};
constexpr Rgba8 kRed{255, 0, 0, 255};

Picture solid(std::uint32_t width, std::uint32_t height, Rgba8 colour) {
  Picture picture = make_picture(width, height, ColorType::Rgba8).value();
  for (std::size_t i = 0; i < picture.bytes.size(); i += 4) {
    picture.bytes[i] = colour.r;
    picture.bytes[i + 1] = colour.g;
    picture.bytes[i + 2] = colour.b;
    picture.bytes[i + 3] = colour.a;
  }
  return picture;
}

// Returns the path it was given, so a picture can be written inside an initializer. PNG keeps
// every pixel exactly, which the exact colour checks need.
fs::path write_png(const fs::path& path, const Picture& picture) {
  auto bytes = encode_standard(picture, OutputFormat::Png).value();
  // The stream is a temporary: it is flushed and closed at the end of this statement, before a
  // caller opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// The smallest rectangle holding every pixel that differs between the two pictures.
struct Bounds {
  // With exclusive ends, right - left is the width: a 20 px mark at x = 10 gives left 10 and right
  // 30.
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool operator==(const Bounds&) const = default;
};
// GoogleTest picks this up to print the rectangles when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Bounds& b) {
  return out << "[" << b.left << "," << b.top << " .. " << b.right << "," << b.bottom << ")";
}

// Gives nullopt when no pixel differs, which the tests use for "nothing was drawn". Both pictures
// must have the same size, since the loops take their limits from the first one alone.
std::optional<Bounds> changed(const Picture& before, const Picture& after) {
  std::optional<Bounds> bounds;
  for (std::uint32_t y = 0; y < before.height; ++y)
    for (std::uint32_t x = 0; x < before.width; ++x) {
      if (pixel_rgba8(before, x, y) == pixel_rgba8(after, x, y)) continue;
      // The first differing pixel opens a box of one pixel. Starting from the zeros of a default
      // Bounds would pin left and top to 0, whatever changed.
      if (!bounds) bounds = Bounds{x, y, x + 1, y + 1};
      bounds->left = std::min<std::int64_t>(bounds->left, x);
      bounds->top = std::min<std::int64_t>(bounds->top, y);
      bounds->right = std::max<std::int64_t>(bounds->right, x + 1);
      bounds->bottom = std::max<std::int64_t>(bounds->bottom, y + 1);
    }
  return bounds;
}

// Plain settings that the tests then alter: opaque red at the top-left corner, with no anchor and
// no rotation set here.
ipc::TextWatermark text_part(std::string content, std::string font_path) {
  ipc::TextWatermark text;
  text.content = std::move(content);
  text.font_path = std::move(font_path);
  text.font_size = 32;
  text.color = "#FF0000";
  text.opacity = 1;
  text.x = "0";
  text.y = "0";
  return text;
}

// The fallback fonts are handed over as a function that returns the list, not as the list itself.
// The default is an empty list, so a text part without a readable font of its own then fails.
Status draw(const ipc::WatermarkConfig& config, Picture& picture, std::vector<std::string> fallback = {}) {
  return apply_image_watermark(config, picture, [fallback] { return fallback; });
}

WatermarkFont font_at(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them this line would
  // declare a function instead of a vector.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return WatermarkFont::parse(std::move(bytes)).value();
}

// ---- positions -------------------------------------------------------------------------

TEST(WatermarkPosition, ReadsCenterOrASignedWholeNumber) {
  // Centring is (total - size) / 2 cut towards zero: 101 and 30 give 35, and 30 and 101 give -35,
  // not -36. A number counts only if the whole string is one and it fits 32 signed bits:
  // 2147483648 is one too many and becomes 0, while -2147483648 still fits.
  struct Case {
    const char* value;
    std::uint32_t total, size;
    std::int32_t expected;
  } cases[] = {
      {"center", 100, 30, 35}, {"center", 101, 30, 35}, {"center", 30, 101, -35},
      {"+15", 100, 10, 15},    {"-15", 100, 10, -15},   {"(W-w)/2", 100, 10, 0},
      {"12.5", 100, 10, 0},    {"2147483648", 9, 1, 0}, {"-2147483648", 9, 1, INT32_MIN},
      {"Center", 100, 30, 0},  {" 5", 100, 10, 0},      {"+-5", 100, 10, 0},
      {"+", 100, 10, 0},       {"", 100, 10, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_watermark_position(c.value, c.total, c.size), c.expected) << "'" << c.value << "'";
}

TEST(WatermarkPosition, AnchorsKeepToTheirEdges) {
  // An offset counts inward from a right or bottom edge and is added on a centred axis; a missing
  // one is 10. With a percent unit it is a share of the picture's side: 5 percent of 1920 is 96
  // and of 1080 is 54. An axis for which the anchor holds no known letter is centred, here at 810
  // or 490.
  struct Case {
    const char* anchor;
    std::optional<float> ox, oy;
    std::optional<std::string> unit;
    std::pair<std::int32_t, std::int32_t> expected;
  } cases[] = {
      {"br", 20.0f, 20.0f, std::nullopt, {1600, 960}},
      {"br", 5.0f, 5.0f, "Percent", {1920 - 300 - 96, 1080 - 100 - 54}},
      {"br", 5.0f, 5.0f, "px", {1920 - 300 - 5, 1080 - 100 - 5}},
      {"c", std::nullopt, std::nullopt, std::nullopt, {810 + 10, 490 + 10}},
      {"center", std::nullopt, std::nullopt, std::nullopt, {1920 - 300 - 10, 10}},  // has "r" and "t"
      {"tl", 0.0f, 0.0f, std::nullopt, {0, 0}},
      {"rl", 3.0f, 4.0f, std::nullopt, {3, 490 + 4}},    // "l" is read before "r"
      {"BR", 0.0f, 0.0f, std::nullopt, {810, 490}},      // letters are case-sensitive
      {"tm", 2.5f, -2.5f, std::nullopt, {810 + 3, -3}},  // halves away from zero
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_anchored_position(c.anchor, c.ox, c.oy, c.unit, 1920, 1080, 300, 100), c.expected) << c.anchor;
}

TEST(WatermarkPosition, SumsWrapLikeThirtyTwoBitIntegers) {
  // The size 4294967295 read as a signed 32-bit number is -1, so the sum is 10 - (-1) - 0 = 11.
  EXPECT_EQ(resolve_anchored_position("r", 0.0f, 0.0f, std::nullopt, 10, 10, 4294967295u, 1).first, 11);
  // An offset too large for 32 bits is held at the largest value before it is added; it does not
  // wrap as the sums do.
  EXPECT_EQ(resolve_anchored_position("l", 3e9f, 0.0f, std::nullopt, 10, 10, 1, 1).first, INT32_MAX);
}

// ---- colour ---------------------------------------------------------------------------

TEST(WatermarkColour, ReadsHexNumbersAndTwoNames) {
  // The number after the leading # signs is read as one hex value, and its low 24 bits are the
  // colour. So #80FF0000 drops its top byte, and #F00 is 0x000F00, which is green 15 and not a
  // short form of red. What cannot be read, or needs more than 32 bits, gives white. Names match
  // in any case but are not trimmed.
  struct Case {
    const char* colour;
    TextColour expected;
  } cases[] = {
      {"#FF0000", {255, 0, 0}},   {"Red", {255, 0, 0}},      {"##00ff00", {0, 255, 0}},
      {"#80FF0000", {255, 0, 0}}, {"#F00", {0, 15, 0}},      {"#+ff", {0, 0, 255}},
      {"BLACK", {0, 0, 0}},       {"blac\u212A", {0, 0, 0}},  // the Kelvin sign lowers to "k"
      {"blue", {255, 255, 255}},  {"", {255, 255, 255}},     {" red", {255, 255, 255}},
      {"#", {255, 255, 255}},     {"#-1", {255, 255, 255}},  {"#100000000", {255, 255, 255}},
      {"#0x10", {255, 255, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(watermark_text_colour(c.colour), c.expected) << "'" << c.colour << "'";
}

// ---- image part -----------------------------------------------------------------------

class ImageWatermark : public ::testing::Test {
 protected:
  // Must stay the first field: members are initialized in the order they are declared, and
  // red_mark is written into this folder.
  nolu::testing::TempDir dir;
  fs::path red_mark = write_png(dir / "mark.png", solid(20, 10, kRed));
  // Tests draw on copies of this picture and compare with it afterwards, so it has to stay
  // untouched.
  Picture base = solid(200, 120, kBlue);
};

TEST_F(ImageWatermark, EachAnchorCodeLandsWhereItSays) {
  // The mark is 20x10 on a 200x120 picture and the default offset is 10. The right column is 200 -
  // 20 - 10 = 170, and the middle one is (200 - 20) / 2 + 10 = 100, so the offset moves centred
  // marks too.
  struct Case {
    const char* anchor;
    Bounds expected;
  } cases[] = {
      {"tl", {10, 10, 30, 20}},   {"tm", {100, 10, 120, 20}},   {"tr", {170, 10, 190, 20}},
      {"ml", {10, 65, 30, 75}},   {"c", {100, 65, 120, 75}},    {"mr", {170, 65, 190, 75}},
      {"bl", {10, 100, 30, 110}}, {"bm", {100, 100, 120, 110}}, {"br", {170, 100, 190, 110}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anchor);
    auto image = testing::image_watermark_part(red_mark);
    image.anchor = c.anchor;
    Picture marked = base;
    ASSERT_TRUE(draw({std::nullopt, image}, marked).ok());
    EXPECT_EQ(changed(base, marked), c.expected);
    // The bounds tell only where something changed; pure red in the first corner shows that the
    // mark covers the blue there instead of mixing with it.
    EXPECT_EQ(
        pixel_rgba8(marked, static_cast<std::uint32_t>(c.expected.left), static_cast<std::uint32_t>(c.expected.top)),
        kRed);
  }
}

TEST_F(ImageWatermark, WithoutAnAnchorXAndYArePixelsOrCenter) {
  // Centred, the mark starts at (200 - 20) / 2 = 90 and (120 - 10) / 2 = 55. At x = -15 the 20 px
  // mark keeps its last 5 columns. The cases at 200 and at -20 touch the picture's edge from
  // outside, so not one pixel is left.
  struct Case {
    const char* x;
    const char* y;
    std::optional<Bounds> expected;
  } cases[] = {
      {"center", "center", Bounds{90, 55, 110, 65}},
      {"-15", "+5", Bounds{0, 5, 5, 15}},          // cut at the left edge
      {"(W-w)/2", "12.5", Bounds{0, 0, 20, 10}},   // unreadable values are 0
      {"190", "115", Bounds{190, 115, 200, 120}},  // cut at the right and bottom edges
      {"200", "0", std::nullopt},                  // wholly outside
      {"-20", "-10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x) + "," + c.y);
    auto image = testing::image_watermark_part(red_mark);
    image.x = c.x;
    image.y = c.y;
    Picture marked = base;
    // Drawing succeeds even when the mark lies wholly outside; that is no error.
    ASSERT_TRUE(draw({std::nullopt, image}, marked).ok());
    EXPECT_EQ(changed(base, marked), c.expected);
  }
}

TEST_F(ImageWatermark, ScaleChangesTheSizeOnlyBeyondATolerance) {
  // The odd width tells cutting from rounding: 101 * 0.5 is 50.5 and has to become 50.
  const fs::path wide = write_png(dir / "wide.png", solid(101, 10, kRed));
  const fs::path huge = write_png(dir / "huge.png", solid(500, 20, kRed));
  // The huge mark at 0.001 would be 0.5 x 0.02 px, and both sides cut to 0. Such a mark, like one
  // with a scale of zero or below, is skipped without an error, and asking for a rotation does not
  // change that.
  struct Case {
    fs::path mark;
    float scale;
    std::optional<float> rotation;
    std::optional<Bounds> expected;
  } cases[] = {
      {red_mark, 1.0005f, std::nullopt, Bounds{0, 0, 20, 10}},
      {wide, 0.5f, std::nullopt, Bounds{0, 0, 50, 5}},
      {red_mark, 2.0f, std::nullopt, Bounds{0, 0, 40, 20}},
      {huge, 0.001f, std::nullopt, std::nullopt},  // a side truncates to 0: nothing is drawn
      {huge, 0.001f, 45.0f, std::nullopt},
      {red_mark, 0.0f, std::nullopt, std::nullopt},
      {red_mark, -1.0f, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    auto image = testing::image_watermark_part(c.mark);
    image.scale = c.scale;
    image.rotation = c.rotation;
    Picture marked = base;
    ASSERT_TRUE(draw({std::nullopt, image}, marked).ok());
    EXPECT_EQ(changed(base, marked), c.expected);
  }
}

// The page sends both `scale` (the share as a factor) and the share of the width; the
// width share wins, as on a video frame, so the mark is as wide as the preview shows it.
TEST_F(ImageWatermark, SizeModeSizesTheMarkAsOnAVideoFrame) {
  const fs::path logo = write_png(dir / "logo.png", solid(100, 50, kRed));
  // Wider than the shared base picture, since the marks here reach 350 px and would be cut at 200.
  const Picture wide = solid(1000, 300, kBlue);
  // The first two cases show that the width share is taken both as a percentage and as a fraction:
  // 20 gives 200 of 1000 px, 0.35 gives 350. The height follows the logo's 2:1 shape. A known mode
  // with a value overrides `scale`, and an unknown mode ignores both numbers; mode names are
  // case-sensitive.
  struct Case {
    const char* what;
    std::optional<std::string> mode;
    std::optional<float> value;
    float scale;
    std::optional<Bounds> expected;
  } cases[] = {
      {"percent of the width", "video_width_ratio", 20.0f, 0.2f, Bounds{0, 0, 200, 100}},
      {"fraction of the width", "video_width_ratio", 0.35f, 1.0f, Bounds{0, 0, 350, 175}},
      {"factor", "scale", 0.5f, 2.0f, Bounds{0, 0, 50, 25}},
      {"unknown mode: own size", "Scale", 0.5f, 2.0f, Bounds{0, 0, 100, 50}},
      {"no value: scale decides", "video_width_ratio", std::nullopt, 0.2f, Bounds{0, 0, 20, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = testing::image_watermark_part(logo);
    image.scale = c.scale;
    image.size_mode = c.mode;
    image.size_value = c.value;
    Picture marked = wide;
    ASSERT_TRUE(draw({std::nullopt, image}, marked).ok());
    EXPECT_EQ(changed(wide, marked), c.expected);
  }
}

TEST_F(ImageWatermark, OpacityFadesTheMarkAndZeroHidesIt) {
  // A negative opacity behaves like zero: the draw succeeds and leaves the picture alone.
  for (float opacity : {0.0f, -1.0f}) {
    auto image = testing::image_watermark_part(red_mark);
    image.opacity = opacity;
    Picture marked = base;
    ASSERT_TRUE(draw({std::nullopt, image}, marked).ok());
    EXPECT_EQ(changed(base, marked), std::nullopt) << opacity;
  }
  auto image = testing::image_watermark_part(red_mark);
  image.opacity = 0.5f;  // alpha 127 over opaque blue; 255 * 128/255 is 127.99999 in floats
  Picture marked = base;
  ASSERT_TRUE(draw({std::nullopt, image}, marked).ok());
  // Opacity 0.5 gives alpha 127, since 127.5 is cut. Red becomes 255 * 127 / 255 = 127, and the
  // blue share just under 128 is cut to 127 as well. The picture itself stays opaque.
  EXPECT_EQ(pixel_rgba8(marked, 5, 5), (Rgba8{127, 0, 127, 255}));
  // An opacity above 1 counts as 1, so the mark covers fully.
  image.opacity = 1.5f;
  // Start again from the clean picture; otherwise the half-faded mark of the draw before would
  // still be underneath.
  marked = base;
  ASSERT_TRUE(draw({std::nullopt, image}, marked).ok());
  EXPECT_EQ(pixel_rgba8(marked, 5, 5), kRed);
}

TEST_F(ImageWatermark, ATurnedMarkKeepsAllOfItself) {
  // A quarter turn: the 200 x 100 bar stands 100 x 200, every pixel of it kept.
  const fs::path bar = write_png(dir / "bar.png", solid(200, 100, kRed));
  auto image = testing::image_watermark_part(bar);
  image.rotation = 90.0f;
  // The shared base is only 120 px high and would cut the upright bar; this picture leaves room
  // for the whole turned mark.
  Picture big = solid(300, 300, kBlue);
  Picture marked = big;
  ASSERT_TRUE(draw({std::nullopt, image}, marked).ok());
  EXPECT_EQ(changed(big, marked), (Bounds{0, 0, 100, 200}));
  // Opposite corners are checked for pure red: smoothing along the turned edges would mix in blue
  // there, and the bounds alone would not show it.
  EXPECT_EQ(pixel_rgba8(marked, 0, 0), kRed);
  EXPECT_EQ(pixel_rgba8(marked, 99, 199), kRed);
  // 100 x 50 at 90 degrees (the ends used to be cut to 49 x 50).
  const fs::path small = write_png(dir / "small.png", solid(100, 50, kRed));
  image = testing::image_watermark_part(small);
  image.rotation = 90.0f;
  marked = big;
  ASSERT_TRUE(draw({std::nullopt, image}, marked).ok());
  EXPECT_EQ(changed(big, marked), (Bounds{0, 0, 50, 100}));
  // 30 degrees: the canvas grows to the turned box, corners included.
  image.rotation = -30.0f;
  marked = big;
  ASSERT_TRUE(draw({std::nullopt, image}, marked).ok());
  const auto turned = changed(big, marked);
  ASSERT_TRUE(turned);
  // The box around a turned 100x50 mark is 100 cos 30 + 50 sin 30 = 111.6 wide and 100 sin 30 + 50
  // cos 30 = 93.3 high. The direction of the turn does not matter for its size, and the 2 px allow
  // for rounding and faint edge pixels.
  EXPECT_NEAR(turned->right - turned->left, 100 * 0.866 + 50 * 0.5, 2);
  EXPECT_NEAR(turned->bottom - turned->top, 100 * 0.5 + 50 * 0.866, 2);
}

TEST_F(ImageWatermark, ATinyRotationIsNoRotation) {
  auto image = testing::image_watermark_part(red_mark);
  // The angle is not zero, so a plain comparison with 0 would send the mark through the rotation
  // step.
  image.rotation = 1e-8f;
  Picture marked = base;
  ASSERT_TRUE(draw({std::nullopt, image}, marked).ok());
  EXPECT_EQ(changed(base, marked), (Bounds{0, 0, 20, 10}));  // a turned copy would lose its edges
}

TEST_F(ImageWatermark, AnUnreadablePictureFailsAndDrawsNothing) {
  // This file exists but cannot be decoded, while the other one does not exist at all; both have
  // to end in the same message.
  std::ofstream(dir / "broken.png") << "not a picture";
  for (const fs::path& path : {dir / "missing.png", dir / "broken.png"}) {
    Picture marked = base;
    // The text part is valid and has a readable font, so an unchanged picture shows that the image
    // is opened before any text is drawn.
    auto drawn = draw({text_part("A", kLatinFont), testing::image_watermark_part(path)}, marked);
    ASSERT_FALSE(drawn.ok());
    EXPECT_TRUE(drawn.error().starts_with("Failed to open watermark image: ")) << drawn.error();
    EXPECT_EQ(changed(base, marked), std::nullopt);  // the text part is not drawn either
  }
}

// ---- text part ------------------------------------------------------------------------

TEST(TextWatermark, LatinAndChineseTextLandAtEachAnchorInsideTheirCanvas) {
  const Picture base = solid(400, 240, kBlue);
  const char* anchors[] = {"tl", "tm", "tr", "ml", "c", "mr", "bl", "bm", "br"};
  for (const auto& [content, font] : {std::pair{"Hi", kLatinFont}, std::pair{"水印", kCjkFont}}) {
    const auto text = text_part(content, font);
    // The expected place is computed from the size of the canvas the code itself makes, so the
    // test holds no glyph sizes of its own.
    const Picture canvas = text_watermark_canvas(text, font_at(font)).value();
    for (const char* anchor : anchors) {
      SCOPED_TRACE(std::string(content) + " " + anchor);
      auto anchored = text;
      anchored.anchor = anchor;
      // With no offsets given, both axes use the default of 10.
      const auto [x, y] = resolve_anchored_position(anchor, std::nullopt, std::nullopt, std::nullopt, base.width,
                                                    base.height, canvas.width, canvas.height);
      Picture marked = base;
      ASSERT_TRUE(draw({anchored, std::nullopt}, marked).ok());
      const auto bounds = changed(base, marked);
      ASSERT_TRUE(bounds);
      // Ink fills the canvas: the anchored offsets count from the picture's edge to the letters.
      EXPECT_GE(bounds->left, x);
      // The first letter may start a little to the right of its canvas, because glyphs carry some
      // blank space on their left; hence 4 px here but only 1 px at the top.
      EXPECT_LE(bounds->left, x + 4);
      EXPECT_GE(bounds->top, y);
      EXPECT_LE(bounds->top, y + 1);
      EXPECT_LE(bounds->right, x + static_cast<std::int64_t>(canvas.width) + 1);
      EXPECT_LE(bounds->bottom, y + static_cast<std::int64_t>(canvas.height));
      EXPECT_GE(bounds->bottom, y + static_cast<std::int64_t>(canvas.height) - 1);
      // Stroke centres are fully covered.
      bool solid_red = false;
      // One pixel of pure red is enough, and both loops stop at it. It takes full coverage at full
      // opacity, so text drawn too faintly would fail here.
      for (std::uint32_t py = 0; py < marked.height && !solid_red; ++py)
        for (std::uint32_t px = 0; px < marked.width && !solid_red; ++px)
          solid_red = pixel_rgba8(marked, px, py) == kRed;
      EXPECT_TRUE(solid_red);
    }
  }
}

// Where the letters' ink lies, by brightness over a black picture.
std::optional<Bounds> ink_of(const Picture& picture) {
  std::optional<Bounds> b;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // The limit of 128 leaves out the faint smoothed edges, on which two renderers may well
      // differ. One channel is enough because the letters are white on black.
      if (pixel_rgba8(picture, x, y).r < 128) continue;
      if (!b) b = Bounds{x, y, x + 1, y + 1};
      b->left = std::min<std::int64_t>(b->left, x), b->top = std::min<std::int64_t>(b->top, y);
      b->right = std::max<std::int64_t>(b->right, x + 1), b->bottom = std::max<std::int64_t>(b->bottom, y + 1);
    }
  return b;
}

// The same text settings on a picture and on a video frame of the same size (drawn by
// ffmpeg's drawtext, as the video road does) put letters of one size at one place.
TEST(TextWatermark, PictureAndVideoFrameDrawTheSameMark) {
  nolu::testing::TempDir dir;
  struct Case {
    const char* anchor;
    const char* x;
    const char* y;
    float size;
  } cases[] = {
      {"br", "w-text_w-10", "h-text_h-10", 30}, {"tl", "10", "10", 44}, {"c", "(w-text_w)/2+0", "(h-text_h)/2+0", 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    const fs::path frame = dir / (std::string("frame_") + c.anchor + ".png");
    // The path and the text go into the filter string without escaping. That works as long as
    // neither holds a character special to ffmpeg's filter syntax, such as a colon or a quote.
    const std::string filter = "drawtext=fontfile=" + kLatinFont +
                               ":text=Hg Nolu:fontsize=" + std::to_string(static_cast<int>(c.size)) +
                               ":fontcolor=white:x=" + c.x + ":y=" + c.y;
    // Makes a single black 320x240 frame with the text on it. The test needs an ffmpeg program
    // that can be started by name and has the drawtext filter.
    auto made = process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=320x240", "-vf",
                              filter, "-frames:v", "1", frame.string()});
    ASSERT_TRUE(made.ok() && made->exit_code == 0) << filter;
    const auto video = ink_of(decode_file_by_extension(frame.string()).value());
    ASSERT_TRUE(video);
    auto text = text_part("Hg Nolu", kLatinFont);
    text.color = "#FFFFFF";
    text.font_size = c.size;
    text.anchor = c.anchor;
    // These offsets must agree with the numbers in the drawtext expressions of the table: 10 at
    // the edges and +0 in the centre.
    text.offset_x = text.offset_y = std::string(c.anchor) == "c" ? 0.0f : 10.0f;
    // Same size and colour as ffmpeg's frame, since ink_of expects bright letters on black and the
    // positions depend on the picture's size.
    Picture picture = solid(320, 240, {0, 0, 0, 255});
    ASSERT_TRUE(draw({text, std::nullopt}, picture).ok());
    const auto ours = ink_of(picture);
    ASSERT_TRUE(ours);
    // The two sides are rasterized by different code, so the edges may differ by up to 2 px.
    EXPECT_NEAR(ours->left, video->left, 2) << *ours << " vs " << *video;
    EXPECT_NEAR(ours->top, video->top, 2) << *ours << " vs " << *video;
    EXPECT_NEAR(ours->right, video->right, 2) << *ours << " vs " << *video;
    EXPECT_NEAR(ours->bottom, video->bottom, 2) << *ours << " vs " << *video;
  }
}

TEST(TextWatermark, ChineseCharactersAreFoundInTheFont) {
  const WatermarkFont font = font_at(kCjkFont);
  // Characters the font lacks all draw its one missing-glyph shape.
  const Picture missing = text_watermark_canvas(text_part("\uE000\uE001", kCjkFont), font).value();
  // Were these characters not found, both would draw the missing-glyph shape and the canvas would
  // equal the one above.
  const Picture found = text_watermark_canvas(text_part("水印", kCjkFont), font).value();
  EXPECT_NE(missing.bytes, found.bytes);
  // Guards against two characters sharing one wrong glyph: replacing only the second character has
  // to change the picture.
  const Picture water = text_watermark_canvas(text_part("水水", kCjkFont), font).value();
  EXPECT_NE(water.bytes, found.bytes);
}

TEST(TextWatermark, TheCanvasIsTheLinesBoxWithoutPadding) {
  const WatermarkFont font = font_at(kLatinFont);
  // The negative and the NaN size have no expected number of their own: the canvas has to agree
  // with measure() for the same size and must not fall below 1x1.
  for (float size : {4.0f, 20.5f, 44.0f, -3.0f, NAN}) {
    SCOPED_TRACE(size);
    auto text = text_part("", kLatinFont);
    text.font_size = size;
    // Empty text still gives a canvas of one pixel, because a picture with no sides is avoided by
    // raising both to at least 1.
    const Picture empty = text_watermark_canvas(text, font).value();
    EXPECT_EQ(empty.width, 1u);
    EXPECT_EQ(empty.height, 1u);
    text.content = "Ag";
    const TextExtent extent = font.measure(text.content, text.font_size);
    const Picture canvas = text_watermark_canvas(text, font).value();
    EXPECT_EQ(canvas.width, std::max(extent.width, 1u));
    EXPECT_EQ(canvas.height, std::max(extent.height, 1u));
  }
  // The font size is the em in pixels, as drawtext takes it: capitals of a 100 px size
  // stand about 73 px (DejaVu's cap height is 0.729 em).
  EXPECT_NEAR(font.measure("H", 100).height, 73, 2);
}

TEST(TextWatermark, MeasuresAdvancesAndTheTallestGlyph) {
  const WatermarkFont font = font_at(kLatinFont);
  const TextExtent one = font.measure("I", 32);
  const TextExtent two = font.measure("I I", 32);
  EXPECT_GT(one.width, 0u);
  // Two letters alone would be exactly twice as wide, so anything beyond that comes from the space
  // between them.
  EXPECT_GT(two.width, 2 * one.width);  // the space advances too
  EXPECT_EQ(two.height, one.height);    // but has no box of its own
  EXPECT_GT(font.measure("Ig", 32).height, one.height);
  EXPECT_EQ(font.measure("", 32), (TextExtent{0, 0, 0}));
  EXPECT_EQ(font.measure(" ", 32).height, 0u);
}

TEST(TextWatermark, GlyphEdgesScaleColourAndAlphaAlike) {
  const WatermarkFont font = font_at(kLatinFont);
  for (float opacity : {1.0f, 0.5f}) {
    SCOPED_TRACE(opacity);
    auto text = text_part("Wo", kLatinFont);
    text.opacity = opacity;
    const Picture canvas = text_watermark_canvas(text, font).value();
    // Cut, not rounded: opacity 0.5 gives 127. This is the highest alpha a fully covered pixel can
    // have.
    const int alpha = static_cast<int>(opacity * 255.0f);
    int edges = 0, top_alpha = 0;
    for (std::uint32_t y = 0; y < canvas.height; ++y)
      for (std::uint32_t x = 0; x < canvas.width; ++x) {
        const Rgba8 p = pixel_rgba8(canvas, x, y);
        EXPECT_EQ(p.g, 0);
        EXPECT_EQ(p.b, 0);
        // Both come from one coverage c: r = trunc(255c), a = trunc(alpha * c).
        EXPECT_NEAR(p.a, p.r * alpha / 255.0, 1.0);
        // Counts partly covered pixels. Without any, the letters would have hard edges and the
        // comparison above would have tested only the values 0 and full.
        if (p.a > 0 && p.a < alpha) ++edges;
        top_alpha = std::max<int>(top_alpha, p.a);
      }
    EXPECT_GT(edges, 0);
    // Full coverage must reach the whole alpha, so the strokes are not fainter than the opacity
    // asks for.
    EXPECT_EQ(top_alpha, alpha);
  }
}

TEST(TextWatermark, EmptyTextLeavesThePictureAsItWas) {
  const Picture base = solid(64, 64, kBlue);
  Picture marked = base;
  ASSERT_TRUE(draw({text_part("", kLatinFont), std::nullopt}, marked).ok());
  // The bytes are compared directly, so the one-pixel canvas that stands for empty text must leave
  // no trace either.
  EXPECT_EQ(marked.bytes, base.bytes);
}

TEST(TextWatermark, ARotatedTextKeepsEveryLetter) {
  // Large enough for the word lying flat, upright and slanted, so ink that goes missing was lost
  // by the rotation and not at the picture's edge.
  const Picture base = solid(600, 600, kBlue);
  auto text = text_part("CONFIDENTIAL COPY", kLatinFont);
  text.anchor = "tl";
  text.offset_x = 0.0f;
  text.offset_y = 0.0f;
  const Picture canvas = text_watermark_canvas(text, font_at(kLatinFont)).value();
  Picture flat = base;
  ASSERT_TRUE(draw({text, std::nullopt}, flat).ok());
  // The unrotated ink is the measure for both turned versions below.
  const auto flat_bounds = changed(base, flat);
  ASSERT_TRUE(flat_bounds);
  text.rotation = 90.0f;
  Picture marked = base;
  ASSERT_TRUE(draw({text, std::nullopt}, marked).ok());
  const auto bounds = changed(base, marked);
  ASSERT_TRUE(bounds);
  // Standing upright the whole word is there: as tall as it was wide.
  EXPECT_NEAR(bounds->bottom - bounds->top, flat_bounds->right - flat_bounds->left, 2);
  // A quarter turn swaps the sides, so at offset 0 the ink may reach no further right than the
  // flat canvas was high, give or take a pixel.
  EXPECT_LE(bounds->right, static_cast<std::int64_t>(canvas.height) + 1);
  // At -30 degrees neither end is cut off: the ink spans the word's turned length.
  text.rotation = -30.0f;
  marked = base;
  ASSERT_TRUE(draw({text, std::nullopt}, marked).ok());
  const auto slanted = changed(base, marked);
  ASSERT_TRUE(slanted);
  const double length = flat_bounds->right - flat_bounds->left;
  // The slanted baseline alone spans length * cos 30. The letters' height adds to that, so this is
  // a lower limit and needs no upper one.
  EXPECT_GE(slanted->right - slanted->left, length * 0.866 - 2);
}

// ---- fonts ----------------------------------------------------------------------------

class WatermarkFonts : public ::testing::Test {
 protected:
  // Sends the log to a file in the test's own folder, where log_text() finds it. A failed
  // assertion here makes GoogleTest skip the test body.
  void SetUp() override {
    log::Options options;
    options.log_dir = dir.path();
    options.to_stdout = false;
    ASSERT_TRUE(log::init(options).ok());
  }
  // Runs before the fixture's members are destroyed, so the log is closed while its folder object
  // still exists.
  void TearDown() override { log::shutdown(); }
  // Reads the whole file again at each call while logging is still on, so the tests count on a
  // line being in the file by the time draw() returns. Lines from earlier draws in the same test
  // are still there.
  std::string log_text() const {
    std::ifstream in(dir / "nolu.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  nolu::testing::TempDir dir;
  Picture base = solid(120, 80, kBlue);
};

TEST_F(WatermarkFonts, AnUnreadableCustomFontFallsBackWithWarnings) {
  auto text = text_part("A", (dir / "missing.ttf").string());
  Picture marked = base;
  // The first fallback does not exist either, so the search has to go on to the second one for the
  // draw to succeed.
  ASSERT_TRUE(draw({text, std::nullopt}, marked, {(dir / "none.ttf").string(), kLatinFont}).ok());
  EXPECT_TRUE(changed(base, marked));
  const std::string log = log_text();
  EXPECT_NE(log.find("image text watermark custom font read failed: user_font_path='" + (dir / "missing.ttf").string() +
                     "' error=No such file or directory (os error 2)"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("image text watermark fallback start: user_font_path=Some(\"" + (dir / "missing.ttf").string() + "\")"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("image text watermark fallback font used: " + kLatinFont), std::string::npos) << log;
  // A fallback that cannot be read is passed over silently; warnings name the user's own font and
  // the one finally used.
  EXPECT_EQ(log.find("none.ttf"), std::string::npos) << log;
  EXPECT_NE(log.find("nolu_lib::services::media_tools::watermark"), std::string::npos) << log;
}

TEST_F(WatermarkFonts, ABlankFontPathIsAbsentButLoggedAsGiven) {
  // Left is the font path as given, right is how the log has to show it: a tab, a quote and a
  // backslash are written as escapes inside Some("..."), and a path that is not set appears as
  // None.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"  \t", R"(Some("  \t"))"}, {std::nullopt, "None"}, {R"(a\"b)", R"(Some("a\\\"b"))"}};
  for (const auto& [font_path, shown] : cases) {
    auto text = text_part("A", "");
    text.font_path = font_path;
    Picture marked = base;
    auto drawn = draw({text, std::nullopt}, marked, {kLatinFont});
    EXPECT_TRUE(drawn.ok()) << drawn.error();
    // The newline in the searched text makes sure the shown value ends the line.
    EXPECT_NE(log_text().find("fallback start: user_font_path=" + shown + "\n"), std::string::npos) << shown;
  }
  // Only the path that is not blank was tried as a file.
  EXPECT_EQ(log_text().find("custom font read failed: user_font_path=''"), std::string::npos) << log_text();
  // Outside values are logged escaped, so a backslash shows doubled.
  EXPECT_NE(log_text().find("custom font read failed: user_font_path='a\\\\\"b'"), std::string::npos) << log_text();
}

TEST_F(WatermarkFonts, FailuresOfTheFontStep) {
  // A file that can be read but holds no font, unlike the missing ones, which fail at the reading
  // step.
  std::ofstream(dir / "fake.ttf") << "this is not a font file at all";
  // A file that cannot be read lets the search go on, but one that reads and is no font ends it:
  // the first two cases fail although a good font comes next in the list. The last case offers a
  // missing file and a folder, neither of which can be read as a file.
  struct Case {
    const char* what;
    std::optional<std::string> font_path;
    std::vector<std::string> fallback;
    std::string error;
  } cases[] = {
      {"a custom file that is no font", (dir / "fake.ttf").string(), {kLatinFont}, "Invalid font file"},
      {"a fallback that is no font", std::nullopt, {(dir / "fake.ttf").string(), kLatinFont}, "Invalid font file"},
      {"no fallback reads",
       std::nullopt,
       {(dir / "none.ttf").string(), dir.path().string()},
       "No usable font found. Please set watermark.text.font_path or ensure system fonts are available."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = text_part("A", "");
    text.font_path = c.font_path;
    Picture marked = base;
    auto drawn = draw({text, std::nullopt}, marked, c.fallback);
    ASSERT_FALSE(drawn.ok());
    EXPECT_EQ(drawn.error(), c.error);
    // There is no image part here, so a failed font step has to leave every byte as it was.
    EXPECT_EQ(marked.bytes, base.bytes);
  }
}

TEST_F(WatermarkFonts, TheImagePartStaysWhenTheTextPartFails) {
  const fs::path mark = write_png(dir / "mark.png", solid(10, 10, kRed));
  Picture marked = base;
  // The blank font path and the empty fallback list leave the text part without a font, while the
  // image part is valid.
  auto drawn = draw({text_part("A", ""), testing::image_watermark_part(mark)}, marked, {});
  ASSERT_FALSE(drawn.ok());
  EXPECT_TRUE(drawn.error().starts_with("No usable font found.")) << drawn.error();
  // The image part is drawn first and is not taken back, so a caller that gets this error holds a
  // picture already changed.
  EXPECT_EQ(changed(base, marked), (Bounds{0, 0, 10, 10}));
}

TEST(WatermarkFontCandidates, ThePackagedFaceComesFirstAndDejaVuLast) {
  // The folder need not exist: the test looks at the paths the list is built from and opens none
  // of them.
  const fs::path resource = "/opt/nolu-resource";
  const auto list = system_font_candidates(resource);
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list.front(), "/opt/nolu-resource/resources/fonts/NotoSansSC-Regular.otf");
  EXPECT_NE(std::find(list.begin(), list.end(), kCjkFont), list.end());
  EXPECT_EQ(list.back(), kLatinFont);
  // Compares every pair, so a path listed twice is found wherever its copies stand.
  for (std::size_t i = 0; i < list.size(); ++i)
    for (std::size_t j = i + 1; j < list.size(); ++j) EXPECT_NE(list[i], list[j]);
  // Without a resource folder the list loses exactly one entry.
  EXPECT_EQ(system_font_candidates(std::nullopt).size(), list.size() - 1);
}

}  // namespace
}  // namespace nolu::imaging
