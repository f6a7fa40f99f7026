/*
 * Builds new pictures by cropping, blurring, turning and flattening, and blends a mark into an
 * existing one. The blur, the rotations and the overlay index the buffer at four bytes a pixel and
 * so need Rgba8 input, while cropping, border detection, flattening and EXIF turning accept the
 * other types too. The turning operations walk the output and look up the source point for each
 * pixel, which leaves no holes in the result. Apart from overlay, which changes its base in place,
 * the input is left alone.
 */
#include "imaging/picture_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace nolu::imaging {

Result<Picture> crop_picture(const Picture& picture, Rect rect) {
  // Clamping the corner first keeps the subtractions below from wrapping around. In a picture 100
  // wide, x = 90 with width 50 leaves w = 10; x = 200 becomes 100 and leaves w = 0, which
  // make_picture refuses as an invalid size.
  const std::uint32_t x = std::min(rect.x, picture.width);
  const std::uint32_t y = std::min(rect.y, picture.height);
  const std::uint32_t w = std::min<std::uint64_t>(rect.width, picture.width - x);
  const std::uint32_t h = std::min<std::uint64_t>(rect.height, picture.height - y);
  NOLU_ASSIGN_OR_RETURN(auto out, make_picture(w, h, picture.type));
  const std::size_t pixel = bytes_per_pixel(picture.type);
  // Rows are copied one at a time because the source's rows are longer than the cut ones whenever
  // the width shrinks.
  for (std::uint32_t row = 0; row < h; ++row)
    std::memcpy(out.row(row), picture.row(y + row) + x * pixel, out.row_bytes());
  return out;
}

std::optional<Rect> border_crop_bounds(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0) return std::nullopt;
  const Rgba8 corner = pixel_rgba8(picture, 0, 0);
  // Starting the minima at the top and the maxima at 0 lets the first differing pixel set all
  // four.
  std::uint32_t min_x = UINT32_MAX, min_y = UINT32_MAX, max_x = 0, max_y = 0;
  bool found = false;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // The comparison is made after reduction to 8 bits, so 16-bit or float pixels that round to
      // the same bytes count as equal.
      if (pixel_rgba8(picture, x, y) == corner) continue;
      found = true;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  if (!found) return std::nullopt;
  // The maxima are inclusive, hence the + 1: differing columns 3 to 7 give x = 3 and width = 5.
  return Rect{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

namespace {

std::vector<float> gaussian_kernel(float sigma) {
  // Sigma 1 gives radius 3 and 7 weights. A very small sigma still gets radius 1, so there is a
  // neighbour on each side.
  const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3.0f)));
  std::vector<float> k(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    k[i + radius] = std::exp(-(static_cast<float>(i * i)) / (2.0f * sigma * sigma));
    sum += k[i + radius];
  }
  // Cutting the curve off at the radius leaves a sum that is not 1; dividing by it keeps a flat
  // area at its own value instead of changing its brightness.
  for (float& v : k) v /= sum;
  return k;
}

// One blur pass along x (dx = 1) or y (dx = 0) with clamped edges.
Picture blur_pass(const Picture& in, const std::vector<float>& k, bool along_x) {
  // The copy supplies size and type; its samples are all overwritten, while reads go to `in`, so
  // blurred values never feed into later ones.
  Picture out = in;
  const int radius = static_cast<int>(k.size() / 2);
  const auto w = static_cast<std::int64_t>(in.width), h = static_cast<std::int64_t>(in.height);
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        float acc = 0;
        for (int i = -radius; i <= radius; ++i) {
          // Beyond an edge the outermost pixel is repeated, so the weights still add up to 1 there
          // and borders do not darken.
          const std::int64_t sx = along_x ? std::clamp<std::int64_t>(x + i, 0, w - 1) : x;
          const std::int64_t sy = along_x ? y : std::clamp<std::int64_t>(y + i, 0, h - 1);
          acc += k[i + radius] * in.bytes[(sy * w + sx) * 4 + c];
        }
        out.bytes[(y * w + x) * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::round(acc), 0.0f, 255.0f));
      }
  return out;
}

}  // namespace

Picture gaussian_blur(const Picture& picture, float sigma) {
  // Written as a negation so that a NaN sigma also returns the picture unchanged.
  if (picture.width == 0 || picture.height == 0 || !(sigma > 0)) return picture;
  const auto k = gaussian_kernel(sigma);
  // Two one-dimensional passes give the two-dimensional blur at far less cost: sigma 2 has 13
  // weights, so 26 samples a pixel instead of 169. The result between the passes is rounded to 8
  // bits.
  return blur_pass(blur_pass(picture, k, true), k, false);
}

Picture rotate_about_centre(const Picture& picture, float radians) {
  Picture out = picture;
  std::fill(out.bytes.begin(), out.bytes.end(), 0);
  const float cx = static_cast<float>(picture.width) * 0.5f;
  const float cy = static_cast<float>(picture.height) * 0.5f;
  const float c = std::cos(radians), s = std::sin(radians);
  const auto w = static_cast<std::int64_t>(picture.width), h = static_cast<std::int64_t>(picture.height);
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
      // Turns the output pixel's offset from the centre back by the angle. At a quarter turn c is
      // 0 and s is 1, so a pixel 5 to the right of the centre reads the source 5 above it, which
      // is a clockwise turn.
      const float px = c * dx + s * dy + cx;
      const float py = -s * dx + c * dy + cy;
      const float left = std::floor(px), top = std::floor(py);
      // The first two tests are negated so that NaN coordinates are skipped as well. The last two
      // make sure that the right and lower neighbours exist, since p10, p01 and p11 are read
      // without further checks.
      if (!(left >= 0) || !(top >= 0) || left + 1 >= static_cast<float>(w) || top + 1 >= static_cast<float>(h))
        continue;
      const auto lx = static_cast<std::int64_t>(left), ty = static_cast<std::int64_t>(top);
      const float fx = px - left, fy = py - top;
      const std::uint8_t* p00 = &picture.bytes[(ty * w + lx) * 4];
      const std::uint8_t* p10 = p00 + 4;
      const std::uint8_t* p01 = p00 + w * 4;
      const std::uint8_t* p11 = p01 + 4;
      std::uint8_t* dst = &out.bytes[(y * w + x) * 4];
      for (int ch = 0; ch < 4; ++ch) {
        // Each channel is mixed as stored: with fx = 0.25 the left pixel counts three quarters and
        // the right one a quarter. Alpha does not weigh the colour here, as it does in
        // rotate_to_fit.
        const float top_mix = p00[ch] * (1 - fx) + p10[ch] * fx;
        const float bottom_mix = p01[ch] * (1 - fx) + p11[ch] * fx;
        dst[ch] = static_cast<std::uint8_t>(std::clamp(std::round(top_mix * (1 - fy) + bottom_mix * fy), 0.0f, 255.0f));
      }
    }
  return out;
}

namespace {

// The source's pixel, transparent beyond its edges.
const std::uint8_t* pixel_or_clear(const Picture& picture, std::int64_t x, std::int64_t y) {
  // Static, because a pointer to it is returned.
  static constexpr std::uint8_t kClear[4] = {0, 0, 0, 0};
  if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(picture.width) || y >= static_cast<std::int64_t>(picture.height))
    return kClear;
  return &picture.bytes[(static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4];
}

// Rounds a side up to whole pixels within 1 to 65535: 100.00001 gives 100, 100.4 gives 101. NaN
// fails the comparison and gives 1.
std::uint32_t turned_side(float along) {
  const float side = std::ceil(along - 1e-3f);  // a quarter turn's float noise is no extra pixel
  return side >= 1.0f ? static_cast<std::uint32_t>(std::min(side, 65535.0f)) : 1u;
}

}  // namespace

Picture rotate_to_fit(const Picture& picture, float radians) {
  if (picture.width == 0 || picture.height == 0) return picture;
  const float c = std::cos(radians), s = std::sin(radians);
  const float w = static_cast<float>(picture.width), h = static_cast<float>(picture.height);
  // The bounding box of the turned picture: 100x100 at 45 degrees needs 141.42 each way and
  // becomes 142x142.
  const std::uint32_t out_w = turned_side(std::fabs(w * c) + std::fabs(h * s));
  const std::uint32_t out_h = turned_side(std::fabs(w * s) + std::fabs(h * c));
  Picture out{out_w, out_h, ColorType::Rgba8, std::vector<std::uint8_t>(std::size_t{out_w} * out_h * 4, 0)};
  const float cx = w * 0.5f, cy = h * 0.5f;
  // The canvas has its own centre because its size differs from the source's; offsets are taken
  // from this one and added to cx and cy.
  const float ocx = static_cast<float>(out_w) * 0.5f, ocy = static_cast<float>(out_h) * 0.5f;
  for (std::uint32_t y = 0; y < out_h; ++y)
    for (std::uint32_t x = 0; x < out_w; ++x) {
      // Pixel centres: the source point this output pixel shows, turned back.
      const float dx = static_cast<float>(x) + 0.5f - ocx, dy = static_cast<float>(y) + 0.5f - ocy;
      const float px = c * dx + s * dy + cx - 0.5f;
      const float py = -s * dx + c * dy + cy - 0.5f;
      const float left = std::floor(px), top = std::floor(py);
      // Unlike rotate_about_centre, this lets left and top be -1, where only the right or lower
      // corners lie in the picture. Those samples fade the edge out; anything further away has no
      // source pixel at all.
      if (!(left >= -1.0f) || !(top >= -1.0f) || left >= w || top >= h) continue;
      const auto lx = static_cast<std::int64_t>(left), ty = static_cast<std::int64_t>(top);
      const float fx = px - left, fy = py - top;
      const std::uint8_t* corner[4] = {pixel_or_clear(picture, lx, ty), pixel_or_clear(picture, lx + 1, ty),
                                       pixel_or_clear(picture, lx, ty + 1), pixel_or_clear(picture, lx + 1, ty + 1)};
      // In the same order as `corner`: upper left, upper right, lower left, lower right. The four
      // add up to 1.
      const float weight[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      float alpha = 0, colour[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        // Colour is weighted by coverage and alpha together, so clear pixels add none of their
        // black. Halfway between opaque red and clear, alpha is 127.5 and the red sum 127.5 * 255;
        // dividing restores red to 255 and alpha is stored as 128.
        const float a = weight[k] * corner[k][3];
        alpha += a;
        for (int ch = 0; ch < 3; ++ch) colour[ch] += a * corner[k][ch];
      }
      // Keeps the division below away from zero; the pixel stays at the canvas's transparent fill.
      if (!(alpha > 0.0f)) continue;
      std::uint8_t* dst = &out.bytes[(std::size_t{y} * out_w + x) * 4];
      for (int ch = 0; ch < 3; ++ch)
        dst[ch] = static_cast<std::uint8_t>(std::clamp(std::round(colour[ch] / alpha), 0.0f, 255.0f));
      dst[3] = static_cast<std::uint8_t>(std::clamp(std::round(alpha), 0.0f, 255.0f));
    }
  return out;
}

namespace {

// Blends f over b in place, both with colour not multiplied by alpha. The two early cases avoid
// float work and leave the bytes exact, without truncation.
void blend_pixel(std::uint8_t* b, const std::uint8_t* f) {
  if (f[3] == 0) return;
  if (f[3] == 255) {
    std::memcpy(b, f, 4);
    return;
  }
  const float fa = f[3] / 255.0f, ba = b[3] / 255.0f;
  const float a = ba + fa - ba * fa;
  if (a == 0.0f) return;
  for (int c = 0; c < 3; ++c) {
    const float fc = f[c] / 255.0f, bc = b[c] / 255.0f;
    // Dividing by the combined alpha turns the weighted sum back into plain colour. Over a fully
    // transparent base, a equals fa and the mark's colour comes out up to truncation, whatever
    // colour the base held.
    const float mixed = 255.0f * (fc * fa + bc * ba * (1.0f - fa)) / a;
    b[c] = static_cast<std::uint8_t>(std::clamp(mixed, 0.0f, 255.0f));
  }
  b[3] = static_cast<std::uint8_t>(std::clamp(255.0f * a, 0.0f, 255.0f));
}

}  // namespace

void overlay(Picture& base, const Picture& mark, std::int64_t x, std::int64_t y) {
  // Clips the mark to the base in signed arithmetic, so it may start left of or above it. A mark
  // 30 wide at x = -10 covers base columns 0 to 19 and is read from its column 10 on. Without an
  // overlap the end does not exceed the start and the loops do not run.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(x + mark.width, base.width);
  const std::int64_t y1 = std::min<std::int64_t>(y + mark.height, base.height);
  for (std::int64_t by = y0; by < y1; ++by)
    for (std::int64_t bx = x0; bx < x1; ++bx)
      blend_pixel(&base.bytes[(by * base.width + bx) * 4], &mark.bytes[((by - y) * mark.width + (bx - x)) * 4]);
}

Picture flatten_onto_white(const Picture& picture) {
  Picture out;
  out.width = picture.width;
  out.height = picture.height;
  out.type = ColorType::Rgb8;
  out.bytes.resize(std::size_t{picture.width} * picture.height * 3);
  // Advances one byte per channel; this matches the packed output only because the loops go row by
  // row, left to right.
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const Rgba8 p = pixel_rgba8(picture, x, y);
      const float f = static_cast<float>(p.a) / 255.0f;
      for (std::uint8_t c : {p.r, p.g, p.b}) {
        // Alpha 0 gives exactly 255 and alpha 255 gives the colour unchanged, so truncation only
        // touches partly transparent pixels.
        const float v = static_cast<float>(c) * f + (1.0f - f) * 255.0f;
        out.bytes[i++] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
    }
  return out;
}

Picture apply_exif_orientation(Picture picture, int orientation) {
  if (orientation < 2 || orientation > 8 || picture.width == 0 || picture.height == 0) return picture;
  const bool swaps = orientation >= 5;
  const std::uint32_t w = picture.width, h = picture.height;
  // Swapping the sides leaves the pixel count alone, so the source's byte count fits the output
  // too.
  Picture out{swaps ? h : w, swaps ? w : h, picture.type, std::vector<std::uint8_t>(picture.bytes.size())};
  const std::size_t pixel = static_cast<std::size_t>(bytes_per_pixel(picture.type));
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::uint8_t* row = out.row(y);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      std::uint32_t sx = x, sy = y;
      // Gives the source position for each output position. For 5 to 8 the output is h wide and w
      // high, so x runs along the source's rows and y along its columns, and the subtractions stay
      // at 0 or above. In case 6 the output's top-left pixel comes from the source's bottom-left,
      // (0, h - 1), which is a clockwise quarter turn.
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
      }
      // Copies the pixel's bytes whole, so the turn is lossless in any colour type.
      std::memcpy(row + x * pixel, picture.row(sy) + sx * pixel, pixel);
    }
  }
  return out;
}

}  // namespace nolu::imaging
