/*
 * Scales video picture sizes to a box and repacks RGB rows as RGBA bytes. The fit searches
 * downwards for a size with two even sides, the published size scales once and truncates, and the
 * copy walks the rows of whatever size it is given. The functions share no state.
 */
#include "player/video_frame_size.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nolu::player {

Result<FrameSize> fit_into_box(FrameSize source, FrameSize box) {
  if (source.width == 0 || source.height == 0) return err(std::string(kCannotResizeText));
  const float src_w = static_cast<float>(source.width);
  const float src_h = static_cast<float>(source.height);
  float box_w = static_cast<float>(box.width);
  float box_h = static_cast<float>(box.height);
  while (box_w > 0 && box_h > 0) {
    const float scale = std::min({box_w / src_w, box_h / src_h, 1.0f});
    const auto width = static_cast<std::uint32_t>(std::round(scale * src_w));
    const auto height = static_cast<std::uint32_t>(std::round(scale * src_h));
    if (width == 0 || height == 0) break;
    if (width % 2 == 0 && height % 2 == 0) return FrameSize{width, height};
    // 100×50 in a 50×50 box first gives 50×25, so the box narrows to 49 (width 49, still odd) and
    // then to 48, which yields 48×24. Each pass lowers one side of the box, so the loop must end.
    if (box_w / src_w < box_h / src_h) box_w -= 1;
    else box_h -= 1;
  }
  return err(std::string(kCannotResizeText));
}

FrameSize published_size(FrameSize decoded, std::optional<FrameSize> box) {
  if (!box || box->width == 0 || box->height == 0 || decoded.width == 0 || decoded.height == 0) return decoded;
  float scale = static_cast<float>(box->width) / static_cast<float>(decoded.width);
  const float by_height = static_cast<float>(box->height) / static_cast<float>(decoded.height);
  if (by_height < scale || std::isnan(scale)) scale = by_height;
  scale = std::min(scale, 1.0f);
  auto side = [scale](std::uint32_t v) {
    const float scaled = scale * static_cast<float>(v);
    // Written as a negation so that NaN gives 0 too.
    if (!(scaled > 0)) return std::uint32_t{0};
    // As a float this literal is 2^32, and converting a value that large to 32 bits is undefined,
    // hence the clamp before the cast.
    if (scaled >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(scaled);
  };
  return FrameSize{side(decoded.width), side(decoded.height)};
}

void copy_frame_rgba(const std::uint8_t* rgb, int stride, std::size_t row_bytes_available, FrameSize size,
                     std::vector<std::uint8_t>& rgba) {
  rgba.clear();
  const std::size_t row_bytes = static_cast<std::size_t>(size.width) * 3;
  if (row_bytes_available < row_bytes) return;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    // The offset is widened before the multiplication, so a tall picture cannot overflow int.
    const std::uint8_t* row = rgb + static_cast<std::ptrdiff_t>(y) * stride;
    for (std::uint32_t x = 0; x < size.width; ++x) {
      rgba.push_back(row[3 * x]);
      rgba.push_back(row[3 * x + 1]);
      rgba.push_back(row[3 * x + 2]);
      rgba.push_back(255);
    }
  }
}

}  // namespace nolu::player
