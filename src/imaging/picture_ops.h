// Operations on whole pictures: cropping, the uniform-border bounds, blur, rotation,
// source-over compositing and flattening onto white.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "imaging/picture.h"

namespace nolu::imaging {

struct Rect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The rectangle cut out, clipped to the picture; the colour type stays.
Result<Picture> crop_picture(const Picture& picture, Rect rect);

// The smallest rectangle holding every pixel whose 8-bit RGBA differs from the pixel at
// (0, 0) in any channel; none when no pixel differs or the picture is empty.
std::optional<Rect> border_crop_bounds(const Picture& picture);

// Gaussian blur of an Rgba8 picture (separable, kernel to 3 sigma, edges clamped).
Picture gaussian_blur(const Picture& picture, float sigma);

// An Rgba8 picture turned clockwise by `radians` about (w * 0.5, h * 0.5) into a canvas of
// the same size: bilinear samples, transparent where no source pixel (or its right or lower
// neighbour) exists.
Picture rotate_about_centre(const Picture& picture, float radians);

// An Rgba8 picture turned clockwise by `radians` into the smallest canvas that holds all of
// it (|w cos| + |h sin| by |w sin| + |h cos|, rounded up, centres matched): bilinear samples
// of premultiplied colour with transparent beyond the edges, so no row or column is lost.
Picture rotate_to_fit(const Picture& picture, float radians);

// Lays the Rgba8 `mark` over the Rgba8 `base` with its top-left corner at (x, y); only the
// overlapping rectangle is visited. Source-over in 32-bit floats: a transparent mark pixel
// keeps the base, an opaque one replaces it, otherwise A = ba + fa - ba*fa and each channel
// becomes trunc(255 * (f*fa + b*ba*(1-fa)) / A), the alpha trunc(255 * A).
void overlay(Picture& base, const Picture& mark, std::int64_t x, std::int64_t y);

// A new Rgb8 picture of the pixels laid over white: c*f + (1-f)*255 with f = alpha / 255
// (32-bit floats), clamped and truncated. Only for pictures with alpha.
Picture flatten_onto_white(const Picture& picture);

// The picture turned upright for an EXIF orientation (1..8; anything else is 1): 2 mirrors
// left-right, 3 turns 180 degrees, 4 mirrors top-bottom, 5 transposes, 6 turns 90 degrees
// clockwise, 7 transverses, 8 turns 90 degrees anticlockwise. 5 to 8 swap the sides.
Picture apply_exif_orientation(Picture picture, int orientation);

}  // namespace nolu::imaging
