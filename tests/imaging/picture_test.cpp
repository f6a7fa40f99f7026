/*
 * Checks the in-memory picture operations against small pixel patterns whose results can be worked
 * out by hand, from colour conversion and size limits to blending, rotating, cropping, resizing
 * and blurring. Two helpers build the inputs, a flat RGBA picture and a single pixel of a chosen
 * type, and the tests then compare raw bytes, so rounding and truncation are part of what is
 * pinned. The large resize is instead compared with a separate one-line resampler written in
 * doubles. Each test builds its own pictures, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/picture.h"
#include "imaging/picture_ops.h"
#include "imaging/resize.h"

namespace nolu::imaging {
namespace {

// Copies the fill's four bytes over each pixel, which relies on Rgba8 lying in memory in the same
// r, g, b, a order as the picture's samples.
Picture rgba(std::uint32_t w, std::uint32_t h, Rgba8 fill) {
  Picture p = make_picture(w, h, ColorType::Rgba8).value();
  for (std::size_t i = 0; i < p.bytes.size(); i += 4) std::memcpy(&p.bytes[i], &fill, 4);
  return p;
}

// Samples are given in the type's own units: 0 to 255, 0 to 65535, or floats that may lie outside
// 0 to 1. Pass no more samples than the type has channels, since nothing here checks the index
// against the buffer.
Picture one_pixel(ColorType type, std::initializer_list<double> samples) {
  Picture p = make_picture(1, 1, type).value();
  std::size_t i = 0;
  for (double s : samples) {
    if (bytes_per_sample(type) == 1) p.bytes[i++] = static_cast<std::uint8_t>(s);
    else if (bytes_per_sample(type) == 2) {
      // The index counts samples, not bytes, so it is scaled by the sample size; memcpy puts the
      // wider value into the byte buffer without an aliasing or alignment problem.
      const auto v = static_cast<std::uint16_t>(s);
      std::memcpy(&p.bytes[2 * i++], &v, 2);
    } else {
      const auto v = static_cast<float>(s);
      std::memcpy(&p.bytes[4 * i++], &v, 4);
    }
  }
  return p;
}

TEST(PictureConversion, WideAndFloatSamplesBecomeEightBitAndGreyComesFromLuma) {
  struct Case {
    const char* name;
    Picture in;
    ColorType to;
    std::vector<std::uint8_t> expected;
  };
  // Worked values: 32896 is 128 × 257, so it narrows to 128; float 0.5 gives 127.5, which rounds
  // up to 128. Grey weighs the channels unequally: full green gives 182 and full red only 54,
  // while white must still reach 255.
  const std::vector<Case> cases = {
      {"16-bit full scale", one_pixel(ColorType::Rgb16, {65535, 0, 32896}), ColorType::Rgb8, {255, 0, 128}},
      {"float clamped", one_pixel(ColorType::Rgba32F, {1.5, -0.2, 0.5, 1.0}), ColorType::Rgba8, {255, 0, 128, 255}},
      {"pure green to grey", one_pixel(ColorType::Rgb8, {0, 255, 0}), ColorType::L8, {182}},
      {"white stays white", one_pixel(ColorType::Rgb8, {255, 255, 255}), ColorType::L8, {255}},
      {"alpha kept in grey", one_pixel(ColorType::Rgba8, {255, 0, 0, 77}), ColorType::La8, {54, 77}},
      {"grey to colour", one_pixel(ColorType::La8, {90, 10}), ColorType::Rgba8, {90, 90, 90, 10}},
      {"alpha dropped unblended", one_pixel(ColorType::Rgba8, {10, 20, 30, 0}), ColorType::Rgb8, {10, 20, 30}},
      {"opaque added", one_pixel(ColorType::L16, {65535}), ColorType::La8, {255, 255}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_picture(c.in, c.to).bytes, c.expected) << c.name;
    EXPECT_EQ(convert_picture(c.in, c.to).type, c.to) << c.name;
  }
}

TEST(PictureConversion, APictureAlreadyOfTheTypeIsReadOrHandedBackWithoutACopy) {
  Picture photo = rgba(64, 48, {10, 20, 30, 255});
  // Taken before the move further down, so that comparing addresses afterwards shows whether the
  // sample buffer itself was handed on.
  const std::uint8_t* samples = photo.bytes.data();

  // For a matching type the wrapper points at the caller's picture, so it must not outlive that
  // picture or be read once the picture has been moved from.
  const PictureOfType same(photo, ColorType::Rgba8);
  EXPECT_EQ(&*same, &photo);
  const PictureOfType other(photo, ColorType::Rgb8);
  EXPECT_EQ(other->type, ColorType::Rgb8);
  EXPECT_EQ(other->bytes, convert_picture(photo, ColorType::Rgb8).bytes);

  const Picture kept = convert_picture(std::move(photo), ColorType::Rgba8);
  EXPECT_EQ(kept.bytes.data(), samples);
  // Converts a temporary copy, so the rvalue overload is exercised while the original stays intact
  // for the comparison below.
  const Picture converted = convert_picture(Picture(kept), ColorType::La8);
  EXPECT_EQ(converted.type, ColorType::La8);
  EXPECT_EQ(converted.bytes, convert_picture(kept, ColorType::La8).bytes);
}

TEST(PictureSize, TheByteLimitIsCheckedInSixtyFourBitsBeforeAllocating) {
  // 8192 × 16384 × 4 is 2^29 bytes, so the limit itself is allowed and one more row is refused.
  EXPECT_TRUE(picture_byte_count(8192, 16384, ColorType::Rgba8).ok());  // exactly 512 MiB
  EXPECT_FALSE(picture_byte_count(8192, 16385, ColorType::Rgba8).ok());
  EXPECT_FALSE(picture_byte_count(100000, 100000, ColorType::Rgba8).ok());
  EXPECT_FALSE(picture_byte_count(UINT32_MAX, UINT32_MAX, ColorType::Rgba32F).ok());  // would wrap in 64 bits x 16
  EXPECT_FALSE(picture_byte_count(0, 10, ColorType::L8).ok());
  // A search pinned to position 0 is a prefix test: the message must begin with these words, and
  // whatever follows is free.
  EXPECT_EQ(picture_byte_count(100000, 100000, ColorType::Rgba8).error().rfind("image too large", 0), 0u);
}

TEST(Flatten, HalfTransparentChannelsTruncateAsThirtyTwoBitFloats) {
  Picture p = make_picture(4, 1, ColorType::Rgba8).value();
  // Four pixels: clear, half-transparent black, half-transparent grey and opaque. Grey 100 at
  // alpha 128 gives 100 × 128/255 + 255 × 127/255 = 177.2, cut to 177. Black works out to exactly
  // 127 on paper, but the float result lands just below it and truncates to 126.
  const std::uint8_t pixels[] = {0, 0, 0, 0, 0, 0, 0, 128, 100, 100, 100, 128, 7, 8, 9, 255};
  std::memcpy(p.bytes.data(), pixels, sizeof pixels);
  const Picture flat = flatten_onto_white(p);
  EXPECT_EQ(flat.type, ColorType::Rgb8);
  EXPECT_EQ(flat.bytes, (std::vector<std::uint8_t>{255, 255, 255, 126, 126, 126, 177, 177, 177, 7, 8, 9}));
}

TEST(Overlay, SourceOverKeepsReplacesOrBlends) {
  Picture base = rgba(3, 1, {200, 100, 50, 255});
  Picture mark = make_picture(3, 1, ColorType::Rgba8).value();
  // One mark pixel for each path: alpha 0 keeps the base, 255 replaces it, 128 blends. In the
  // blend red is 200 × 127/255 = 99.6, cut to 99, and blue is 128 + 50 × 127/255 = 152.9, cut to
  // 152.
  const std::uint8_t marks[] = {9, 9, 9, 0, 1, 2, 3, 255, 0, 0, 255, 128};
  std::memcpy(mark.bytes.data(), marks, sizeof marks);
  overlay(base, mark, 0, 0);
  // fa = 128/255 over an opaque base: channel = trunc(255 * (f*fa + b*(1-fa)) / A), and A
  // = 1 + fa - fa in 32-bit floats is just below 1, so the alpha truncates to 254.
  EXPECT_EQ(base.bytes, (std::vector<std::uint8_t>{200, 100, 50, 255, 1, 2, 3, 255, 99, 49, 152, 254}));
}

TEST(Overlay, OnlyTheOverlapIsTouchedWhateverThePosition) {
  Picture base = rgba(4, 4, {0, 0, 0, 255});
  const Picture mark = rgba(3, 3, {255, 255, 255, 255});
  // The mark spans columns -2 to 0 and rows 3 to 5, of which only column 0 of row 3 lies on the
  // 4x4 base.
  overlay(base, mark, -2, 3);  // only (0,3) overlaps
  int white = 0;
  for (std::size_t i = 0; i < base.bytes.size(); i += 4) white += base.bytes[i] == 255;
  EXPECT_EQ(white, 1);
  EXPECT_EQ(base.row(3)[0], 255);
  overlay(base, mark, 10, 10);
  overlay(base, mark, INT64_MIN / 2, 0);
  EXPECT_EQ(white, 1);
}

TEST(Rotation, NinetyDegreesKeepsTheCanvasAndClearsWhatNoSourceCovers) {
  const Picture mark = rgba(200, 100, {255, 0, 0, 255});
  // The factor turns degrees into radians. Turned about (100, 50), the 200x100 mark stands 100
  // wide and covers columns 50 to 150, so columns 10 and 190 have no source and must be
  // transparent.
  const Picture turned = rotate_about_centre(mark, 90.0f * 0.017453292f);
  EXPECT_EQ(turned.width, 200u);
  EXPECT_EQ(turned.height, 100u);
  EXPECT_EQ(pixel_rgba8(turned, 10, 50).a, 0);   // left quarter
  EXPECT_EQ(pixel_rgba8(turned, 190, 50).a, 0);  // right quarter
  EXPECT_EQ(pixel_rgba8(turned, 100, 50), (Rgba8{255, 0, 0, 255}));
}

TEST(BorderCrop, FindsTheSmallestRectangleAroundWhatDiffersFromTheCorner) {
  Picture p = rgba(10, 8, {20, 30, 40, 255});
  // Changes red at (3, 2); with the alpha change at (7, 5) the bounds run over columns 3 to 7 and
  // rows 2 to 5, hence 5 wide and 4 high.
  p.row(2)[3 * 4] = 0;
  p.row(5)[7 * 4 + 3] = 254;  // only alpha differs
  EXPECT_EQ(border_crop_bounds(p), (Rect{3, 2, 5, 4}));
  // A picture of one colour has nothing to keep, which is reported as no rectangle rather than an
  // empty one.
  EXPECT_EQ(border_crop_bounds(rgba(5, 5, {1, 2, 3, 4})), std::nullopt);
  const Picture cut = crop_picture(p, *border_crop_bounds(p)).value();
  EXPECT_EQ(cut.width, 5u);
  EXPECT_EQ(cut.height, 4u);
  EXPECT_EQ(pixel_rgba8(cut, 0, 0).r, 0);
}

TEST(FittingResize, KeepsTheAspectRatioInsideTheBox) {
  struct Case {
    PictureSize picture, box, expected;
  };
  // The smaller of the two side ratios wins: 166/333 is below 500/1000, so the width becomes 1000
  // × 166/333 = 498.5, expected as 498. The third case shows that a small picture is enlarged to
  // fill the box.
  const std::vector<Case> cases = {
      {{1000, 333}, {500, 166}, {498, 166}},
      {{1000, 500}, {300, 300}, {300, 150}},
      {{100, 100}, {400, 400}, {400, 400}},
      {{4000, 1}, {10, 10}, {10, 1}},  // never below 1
  };
  for (const auto& c : cases) EXPECT_EQ(fitted_size(c.picture, c.box), c.expected);
  const Picture p = rgba(1000, 333, {5, 6, 7, 255});
  const Picture fitted = fit_resize(p, {500, 166}).value();
  EXPECT_EQ(fitted.width, 498u);
  EXPECT_EQ(fitted.height, 166u);
  EXPECT_EQ(pixel_rgba8(fitted, 200, 80), (Rgba8{5, 6, 7, 255}));  // a flat picture stays flat
  // A box with a zero side is an error, not a picture raised to one pixel.
  EXPECT_FALSE(fit_resize(p, {0, 100}).ok());
}

TEST(Resize, KeepsTheColourTypeAndCopiesAtTheSameSize) {
  // The types span one to four channels and 8-bit, 16-bit and float samples, so the sample width
  // and channel count are both varied.
  for (ColorType type : {ColorType::L8, ColorType::La16, ColorType::Rgb16, ColorType::Rgba32F}) {
    Picture p = make_picture(30, 20, type).value();
    const Picture same = resize_picture(p, 30, 20, ResizeFilter::Lanczos3).value();
    EXPECT_EQ(same.bytes, p.bytes);
    const Picture smaller = resize_picture(p, 7, 5, ResizeFilter::Triangle).value();
    EXPECT_EQ(smaller.type, type);
    EXPECT_EQ(smaller.bytes.size(), std::size_t{7} * 5 * bytes_per_pixel(type));
  }
}

// One line resampled with Lanczos3 in doubles: weights sinc(d)·sinc(d/3) over the source
// pixels within 3 × the ratio of the target pixel's centre, made to sum to one.
std::vector<double> lanczos_line(const std::vector<double>& source, std::size_t target) {
  // With 2400 source and 800 target pixels the ratio is 3 and the reach 9, so target 0 is centred
  // at 1.5 and reads source pixels 0 to 10.
  const double ratio = static_cast<double>(source.size()) / target, reach = 3 * ratio;
  const auto sinc = [](double x) {
    return x == 0 ? 1.0 : std::sin(x * 3.14159265358979323846) / (x * 3.14159265358979323846);
  };
  std::vector<double> out(target);
  for (std::size_t o = 0; o < target; ++o) {
    const double centre = (o + 0.5) * ratio;
    const auto left = static_cast<std::size_t>(std::max(0.0, std::floor(centre - reach)));
    const auto right = static_cast<std::size_t>(std::min<double>(source.size(), std::ceil(centre + reach)));
    double sum = 0, weights = 0;
    for (std::size_t i = left; i < right; ++i) {
      // Distance between pixel centres, measured in target pixels: for target 0 at ratio 3, source
      // pixel 1 is at 0 and gets weight 1, while pixel 10 is at 3 and gets none.
      const double d = std::abs((i - centre + 0.5) / ratio);
      const double w = d < 3 ? sinc(d) * sinc(d / 3) : 0;
      sum += w * source[i];
      weights += w;
    }
    // Dividing by the weights actually used keeps the level right at the ends of the line, where
    // part of the window is cut off.
    out[o] = sum / weights;
  }
  return out;
}

// A picture large enough to be resized on several threads, each taking a band of rows.
// Red changes only down the rows and green only across the columns, each at random, and
// blue is flat: every output row and column must match the one-line resample, so a band
// that used a wrong source row, or mixed up channels, shows at once.
TEST(Resize, EveryBandAndChannelMatchesTheOneLineResample) {
  constexpr std::uint32_t kSource = 2400, kTarget = 800;
  std::vector<double> down(kSource), across(kSource);
  std::uint32_t seed = 12345;
  // The seed wraps modulo 2^32 and its upper 16 bits become the sample, so values span 0 to 65535.
  // The fixed start makes every run use the same picture.
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u, static_cast<double>(seed >> 16); };
  for (std::uint32_t i = 0; i < kSource; ++i) down[i] = next(), across[i] = next();
  Picture p = make_picture(kSource, kSource, ColorType::Rgb16).value();
  for (std::uint32_t y = 0; y < kSource; ++y)
    for (std::uint32_t x = 0; x < kSource; ++x) {
      const std::uint16_t rgb[3] = {static_cast<std::uint16_t>(down[y]), static_cast<std::uint16_t>(across[x]), 30000};
      std::memcpy(p.row(y) + std::size_t{x} * 6, rgb, 6);
    }
  const Picture out = resize_picture(p, kTarget, kTarget, ResizeFilter::Lanczos3).value();
  // Lanczos weights go negative, so the reference can overshoot the 16-bit range and has to be
  // rounded and clamped as a stored sample would be.
  const auto clamped = [](double v) { return std::clamp(std::round(v), 0.0, 65535.0); };
  const std::vector<double> red = lanczos_line(down, kTarget), green = lanczos_line(across, kTarget);
  int wrong = 0;
  for (std::uint32_t y = 0; y < kTarget; ++y)
    for (std::uint32_t x = 0; x < kTarget; ++x) {
      std::uint16_t rgb[3];
      std::memcpy(rgb, out.row(y) + std::size_t{x} * 6, 6);
      // Resampling along a direction in which a channel is constant leaves it unchanged, so red
      // depends on the row alone and green on the column alone. One step of difference is allowed
      // for rounding, but flat blue must be exact.
      const bool near =
          std::abs(rgb[0] - clamped(red[y])) <= 1 && std::abs(rgb[1] - clamped(green[x])) <= 1 && rgb[2] == 30000;
      // Counts every mismatch but prints only the first three, since one bad band could otherwise
      // report thousands of pixels.
      if (!near && ++wrong <= 3)
        ADD_FAILURE() << "at " << x << "," << y << ": " << rgb[0] << " " << rgb[1] << " " << rgb[2] << ", wanted "
                      << clamped(red[y]) << " " << clamped(green[x]) << " 30000";
    }
  EXPECT_EQ(wrong, 0);
}

TEST(Blur, SmoothsAnEdgeButLeavesAFlatPicture) {
  Picture flat = rgba(9, 9, {50, 60, 70, 255});
  EXPECT_EQ(gaussian_blur(flat, 0.6f).bytes, flat.bytes);
  Picture edge = rgba(9, 1, {0, 0, 0, 255});
  // Red jumps from 0 at column 4 to 255 at column 5; after the blur both neighbours of the jump
  // must have moved towards each other.
  for (int x = 5; x < 9; ++x) edge.row(0)[x * 4] = 255;
  const Picture soft = gaussian_blur(edge, 0.6f);
  EXPECT_GT(soft.row(0)[4 * 4], 0);
  EXPECT_LT(soft.row(0)[5 * 4], 255);
}

}  // namespace
}  // namespace nolu::imaging
