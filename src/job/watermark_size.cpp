/*
 * Chooses between a fixed width, a factor and no resizing for an image mark, and works out the
 * height that goes with a fixed width.
 */
#include "job/watermark_size.h"

#include <algorithm>
#include <cmath>

namespace nolu::job {
namespace {

bool differs_from_one(float value) { return std::fabs(value - 1.0f) > 0.001f; }

}  // namespace

MarkSizing image_mark_sizing(const std::optional<std::string>& size_mode, std::optional<float> size_value, float scale,
                             std::uint32_t base_width) {
  if (size_mode && size_value) {
    const float value = *size_value;
    if (*size_mode == "video_width_ratio") {
      // 1 is the full width but 1.5 is 1.5 percent; 25 on a base 1920 wide gives 480.
      const float ratio = value > 1.0f ? value / 100.0f : value;
      const float width = std::max(static_cast<float>(base_width) * ratio, 1.0f);
      const float rounded = std::round(width);
      return {rounded >= 4294967295.0f ? UINT32_MAX : static_cast<std::uint32_t>(rounded), std::nullopt};
    }
    if (*size_mode == "scale" && value > 0.0f && differs_from_one(value)) return {std::nullopt, value};
    // An unusable mode or value ends here and doesn't fall back to `scale`.
    return {};
  }
  if (differs_from_one(scale)) return {std::nullopt, scale};
  return {};
}

std::uint32_t height_for_width(std::uint32_t mark_width, std::uint32_t mark_height, std::uint32_t width) {
  if (mark_width == 0) return 1;
  // The 64-bit product can't overflow. A 300x101 mark at width 150 gives 15300 / 300 = 51, from
  // 50.5.
  const std::uint64_t scaled =
      (std::uint64_t{mark_height} * width + mark_width / 2) / mark_width;  // half away from zero
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(scaled, 1, UINT32_MAX));
}

}  // namespace nolu::job
