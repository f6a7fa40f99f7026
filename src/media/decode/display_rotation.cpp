/*
 * Turns a stream's display matrix into a quarter turn and applies that turn in several forms: to a
 * size, as a filter chain, or by moving the bytes of a packed picture. Anything that can't be read
 * as a quarter turn becomes no turn, which leaves sizes and pixels as they were. Stretching for
 * non-square pixels is worked out separately from the turn.
 */
#include "media/decode/display_rotation.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>

#include "media/ffmpeg/ffmpeg_compat.h"

namespace nolu::media {

DisplayTurn stream_display_turn(const AVStream* stream) {
  DisplayTurn turn;
  if (!stream) return turn;
  const AVPacketSideData* side = compat::stream_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX);
  // The matrix is nine 32-bit numbers; shorter side data would be read past its end below.
  if (!side || side->size < static_cast<decltype(side->size)>(9 * sizeof(std::int32_t))) return turn;
  const auto* matrix = reinterpret_cast<const std::int32_t*>(side->data);
  const double angle = av_display_rotation_get(matrix);
  if (std::isnan(angle)) return turn;
  // The matrix holds the counter-clockwise angle of the stored picture; a mirroring one
  // (negative determinant) is left as it is stored.
  const double det = static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3];
  if (det < 0) return turn;
  double clockwise = -angle;
  // The inner fmod keeps the sign, so 360 is added and the outer one brings the sum back below
  // 360. A counter-clockwise 90 becomes -90, then 270.
  clockwise = std::fmod(std::fmod(clockwise, 360.0) + 360.0, 360.0);
  const long quarters = std::lround(clockwise / 90.0);
  if (std::abs(clockwise - quarters * 90.0) > 2.0) return turn;
  // An angle just short of a full turn rounds to four quarters: 359 is within 2 degrees of 360,
  // and 4 % 4 makes it no turn.
  turn.clockwise_degrees = static_cast<int>((quarters % 4) * 90);
  return turn;
}

std::pair<int, int> upright_size(int width, int height, const DisplayTurn& turn) {
  if (turn.swaps_sides()) return {height, width};
  return {width, height};
}

AVRational stream_pixel_shape(const AVStream* stream) {
  if (!stream) return AVRational{0, 1};
  // FFmpeg only reads the stream (and no format context is needed for the guess).
  return av_guess_sample_aspect_ratio(nullptr, const_cast<AVStream*>(stream), nullptr);
}

std::pair<int, int> square_pixel_size(int width, int height, AVRational pixel_shape) {
  if (pixel_shape.num <= 0 || pixel_shape.den <= 0 || pixel_shape.num == pixel_shape.den) return {width, height};
  const double shown = std::round(static_cast<double>(width) * pixel_shape.num / pixel_shape.den);
  // The limit is tested while the width is still a double, since casting one too large for an int
  // is undefined. A width of 1 at 1:3 rounds to 0 and is raised to 1.
  const int shown_width = shown >= 2147483647.0 ? 2147483647 : std::max(1, static_cast<int>(shown));
  return {shown_width, height};
}

std::string upright_filter_chain(const DisplayTurn& turn) {
  std::string chain;
  auto add = [&chain](const char* filter) {
    if (!chain.empty()) chain += ',';
    chain += filter;
  };
  switch (turn.clockwise_degrees) {
    case 90: add("transpose=clock"); break;
    case 180: add("hflip"), add("vflip"); break;
    case 270: add("transpose=cclock"); break;
    default: break;
  }
  return chain;
}

void turn_packed_upright(std::vector<std::uint8_t>& pixels, std::uint32_t& width, std::uint32_t& height,
                         std::size_t channels, const DisplayTurn& turn) {
  if (turn.none() || width == 0 || height == 0) return;
  const std::size_t w = width, h = height;
  if (pixels.size() < w * h * channels) return;
  const bool swap = turn.swaps_sides();
  const std::size_t out_w = swap ? h : w;
  const std::size_t out_h = swap ? w : h;
  std::vector<std::uint8_t> out(out_w * out_h * channels);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::size_t ox = x, oy = y;
      switch (turn.clockwise_degrees) {
        // The top row becomes the rightmost column. In a picture 3 wide and 2 high, the pixel at
        // (0, 0) goes to column 1, row 0 of an output 2 wide.
        case 90: ox = h - 1 - y, oy = x; break;
        case 180: ox = w - 1 - x, oy = h - 1 - y; break;
        case 270: ox = y, oy = w - 1 - x; break;
        default: break;
      }
      const std::uint8_t* from = pixels.data() + (y * w + x) * channels;
      std::copy_n(from, channels, out.data() + (oy * out_w + ox) * channels);
    }
  }
  pixels = std::move(out);
  width = static_cast<std::uint32_t>(out_w);
  height = static_cast<std::uint32_t>(out_h);
}

}  // namespace nolu::media
