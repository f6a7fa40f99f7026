// How a video stream's pictures are meant to be shown: phones store pictures as the
// sensor saw them and a display matrix saying how to turn them. Everything that decodes
// pictures for people (jobs, thumbnails, cards, animation frames, cover images) turns
// them upright the way the ffmpeg program does by default; the stream's stored width and
// height are still what details and cards report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVStream;

namespace nolu::media {

// The clockwise turn that makes the stored picture upright (0, 90, 180 or 270).
struct DisplayTurn {
  int clockwise_degrees = 0;
  bool none() const { return clockwise_degrees == 0; }
  bool swaps_sides() const { return clockwise_degrees == 90 || clockwise_degrees == 270; }
};

// The stream's display matrix as a turn; none without one, for mirroring matrices and
// for angles that are not near a quarter turn.
DisplayTurn stream_display_turn(const AVStream* stream);

// The upright size of a stored width × height.
std::pair<int, int> upright_size(int width, int height, const DisplayTurn& turn);

// The shape of the stream's stored pixels (width over height of one), as players take it:
// the container's where it names one, else the codec's (a 3GP's own box may say 16:11
// while the H.263 inside still says 12:11). 0/1 when neither names one.
AVRational stream_pixel_shape(const AVStream* stream);

// A stored width × height shown with square pixels: the width stretched or narrowed by
// the pixel shape, the height kept (720x576 at 64:45 shows as 1024x576). An unknown shape
// (0/1) counts as square; a side is rounded to nearest and at least 1.
std::pair<int, int> square_pixel_size(int width, int height, AVRational pixel_shape);

// The libavfilter chain that turns the pictures upright ("transpose=clock", …); empty
// for no turn.
std::string upright_filter_chain(const DisplayTurn& turn);

// Turns a packed picture (rows without padding, `channels` bytes per pixel) upright in
// place of `pixels`; width and height become the upright ones.
void turn_packed_upright(std::vector<std::uint8_t>& pixels, std::uint32_t& width, std::uint32_t& height,
                         std::size_t channels, const DisplayTurn& turn);

}  // namespace nolu::media
