// Resampling a picture to another size, and the fitting resize into a box.
//
// The resampler is separable (rows, then columns), with the filter widened by the scale
// factor when shrinking so every source pixel contributes. Samples are filtered in float
// and written back rounded and clamped, so the colour type stays the same.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "imaging/picture.h"

namespace nolu::imaging {

enum class ResizeFilter { Lanczos3, Triangle };

// The picture resampled to exactly width x height. A size equal to the picture's gives
// a copy; a zero side or a size beyond the picture limit fails.
Result<Picture> resize_picture(const Picture& picture, std::uint32_t width, std::uint32_t height, ResizeFilter filter);

// The size the fitting resize gives for a box: the picture scaled by
// min(box_w / w, box_h / h), sides rounded half away from zero and at least 1; a side
// that would pass 4294967295 is held there and the other derived from it.
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};
PictureSize fitted_size(PictureSize picture, PictureSize box);

// Lanczos3 into the box keeping the aspect ratio; a box equal to the picture's size
// copies it. A zero box side is refused ("invalid target size: WxH").
Result<Picture> fit_resize(const Picture& picture, PictureSize box);

// Rounds half away from zero into 0..4294967295 (NaN gives 0).
std::uint32_t round_to_u32(double value);

}  // namespace nolu::imaging
