/*
 * Turns a watermark's optional offsets into whole pixels. Defaults come first, then the percent
 * scaling, and rounding is left to the end so that fractions survive until then.
 */
#include "job/watermark_offsets.h"

#include <cmath>
#include <limits>

#include "base/text.h"

namespace nolu::job {
namespace {

std::int32_t offset_to_i32(float value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(static_cast<double>(value));
  // Casting a double outside the 32-bit range is undefined, so huge values and infinities are
  // stopped before the cast.
  if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

std::pair<std::int32_t, std::int32_t> anchored_offsets(std::optional<float> offset_x, std::optional<float> offset_y,
                                                       const std::optional<std::string>& offset_unit,
                                                       std::uint32_t base_width, std::uint32_t base_height) {
  float ox = offset_x.value_or(10.0f);
  float oy = offset_y.value_or(10.0f);
  if (offset_unit && text::iequals_ascii(*offset_unit, "percent")) {
    // A defaulted offset is scaled too: an absent one on a base 1920 wide becomes 10 percent, 192
    // pixels.
    ox = ox * static_cast<float>(base_width) / 100.0f;
    oy = oy * static_cast<float>(base_height) / 100.0f;
  }
  return {offset_to_i32(ox), offset_to_i32(oy)};
}

}  // namespace nolu::job
