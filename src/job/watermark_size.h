// How large an image watermark is drawn, shared by the picture road (drawn in memory) and
// the video road (an FFmpeg scale step), so that a mark sized as a share of the width comes
// out as wide on a photo as on a video frame, and as the page's preview shows it.
// Pure: no state, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nolu::job {

// Either no resizing (the mark's own size), a width in pixels (the height follows the
// mark's aspect), or a factor on the mark's own size.
struct MarkSizing {
  std::optional<std::uint32_t> width;
  std::optional<float> factor;
};

// With both `size_mode` and `size_value` present the mode decides (compared exactly):
// "video_width_ratio" gives the width round(max(base_width * r, 1)), r = size_value, a
// percentage when above 1; "scale" gives the factor size_value when it is above 0 and not
// within 0.001 of 1; any other mode no resizing. Otherwise `scale` gives the factor when it
// is not within 0.001 of 1.
MarkSizing image_mark_sizing(const std::optional<std::string>& size_mode, std::optional<float> size_value, float scale,
                             std::uint32_t base_width);

// The height of a mark resized to `width`, as FFmpeg's scale=W:-1 gives it: the mark's
// height times width / mark_width, rounded half away from zero, at least 1.
std::uint32_t height_for_width(std::uint32_t mark_width, std::uint32_t mark_height, std::uint32_t width);

}  // namespace nolu::job
