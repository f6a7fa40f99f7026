// The rows of a JPEG that the image information decodes anyway, handed on to a reader that
// wants the picture too. The information must read every entropy-coded block of the file
// to find damage; a card's thumbnail needs the same blocks at a reduced scale, so the card
// decodes its file once when the information's decode feeds the thumbnail's rows.
//
// The decoder calls the sink in this order: scale_denominator once the header is read,
// begin before the first row, add_row for every row in order, finish after the last row
// and the file's end were read without fault. A decode that fails stops calling it, so
// a sink that was never finished holds a partial picture and must not be used.
//
// The formats the information decodes through FFmpeg instead (TIFF, OpenEXR, BMP and the
// like) hand their first picture to the same sink whole (take_picture), so a card decodes
// those once too.
//
// Threads: a sink is fed on the one thread that decodes; it is the caller's to hand on
// afterwards.
#pragma once

#include <cstdint>
#include <optional>

#include "media/picture/image_format.h"

namespace nolu::media {

struct RgbImage;

struct JpegRowsLayout {
  std::uint32_t width = 0;  // of the rows as decoded, at the scale asked for
  std::uint32_t height = 0;
  int components = 3;          // 3: RGB samples; 4: CMYK inks
  bool inverted_inks = false;  // CMYK written with an Adobe marker stores its inks inverted
};

class JpegRowSink {
 public:
  virtual ~JpegRowSink() = default;
  // The stored picture's size from the header: 1, 2, 4 or 8 for the DCT scale 1/n the rows
  // are wanted at; nothing when the sink takes no rows of this file.
  virtual std::optional<unsigned> scale_denominator(std::uint32_t stored_width, std::uint32_t stored_height) = 0;
  // False when the sink cannot take rows of this layout; it is then called no more.
  virtual bool begin(const JpegRowsLayout& layout) = 0;
  virtual void add_row(const std::uint8_t* samples) = 0;
  virtual void finish() = 0;
  // The first picture FFmpeg decoded of a file the information reads through FFmpeg, as
  // packed RGB of its stored size (alpha dropped), once it came out whole, with the
  // format its content was read as. Ignored by a sink that takes none.
  virtual void take_picture(ImageFormat format, RgbImage&& picture);
};

// How many JPEG decodes (a started decompression, at any scale) this process has run,
// in the image information and the picture codecs alike. Tests and benchmarks read it to
// see that a card decodes its file once.
std::uint64_t jpeg_decode_count();
// Called by each decoder as it starts.
void count_jpeg_decode();

}  // namespace nolu::media
