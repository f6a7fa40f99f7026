// The picture sizes of the native video player: the box fit the decoder scales to, the
// size the decode thread publishes, and the RGB-to-RGBA copy of one picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace nolu::player {

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

inline constexpr const char* kCannotResizeText = "cannot resize frame into provided dimensions";

// Fits a `source` picture into the `box` (never enlarging it), both sides even: an odd
// result lowers the box by one in its limiting dimension and fits again. Computed in
// 32-bit floats, halves rounded away from zero. Fails with kCannotResizeText when a side
// would become 0.
Result<FrameSize> fit_into_box(FrameSize source, FrameSize box);

// The published picture size for a decoder output of `decoded`: the same box fit without
// rounding (truncated), which after fit_into_box gives `decoded` itself. A box with a 0
// side is no box.
FrameSize published_size(FrameSize decoded, std::optional<FrameSize> box);

// Copies rows of packed RGB (each `stride` bytes apart) into `rgba` as RGBA with alpha
// 255; a row shorter than width × 3 bytes ends the copy. `rgba` is cleared first.
void copy_frame_rgba(const std::uint8_t* rgb, int stride, std::size_t row_bytes_available, FrameSize size,
                     std::vector<std::uint8_t>& rgba);

}  // namespace nolu::player
