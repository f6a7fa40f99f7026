// The offsets of an anchored watermark, shared by the picture road (drawn in memory) and the
// video road (an FFmpeg filter graph), so that one mark lands on the same pixel on both.
// Pure: no state, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace nolu::job {

// The anchored offsets in whole pixels: absent offsets are 10; with the unit "percent"
// (any letter case) they are percentages of the base width and height; rounded half away
// from zero into the signed 32-bit range, not-a-number as 0.
std::pair<std::int32_t, std::int32_t> anchored_offsets(std::optional<float> offset_x, std::optional<float> offset_y,
                                                       const std::optional<std::string>& offset_unit,
                                                       std::uint32_t base_width, std::uint32_t base_height);

}  // namespace nolu::job
