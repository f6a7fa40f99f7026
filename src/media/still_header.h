// What a still picture's header says it will take once decoded, read before any decoder
// allocates: the one header reader of the program, asked by the probe (before FFmpeg opens
// the file), by the image information and by the image jobs' memory budget.
//
// Only the header is read: a PNG up to its first IDAT (a tRNS turns into alpha), a JPEG up
// to its frame marker, a TIFF its first directory, an ICO its directory and the start of
// each entry, the others their first bytes. The bytes per pixel are those of the layout the
// program's decoders give the picture (the image jobs' and FFmpeg's, the larger of the two):
// OpenEXR 16 (float RGBA), 16-bit samples 2 a sample, a palette expanded to RGB or RGBA.
//
// Threads: no shared state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "media/image_format.h"

namespace nolu::media {

struct StillHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_pixel = 0;  // of the decoded picture
  std::uint64_t decoded_bytes() const { return std::uint64_t{width} * height * bytes_per_pixel; }
};

// The header of `file` read as `format`, from the file's start (the position is left
// anywhere). Nothing for a header that does not read or names no size, and for formats
// with no header read here (AVIF): their decoders judge them.
std::optional<StillHeader> read_still_header(std::FILE* file, ImageFormat format);

// The format a file's first bytes name, else the one its name's extension names (TGA has
// no signature): how the probe tells a still picture. Leaves the position at the start.
std::optional<ImageFormat> still_format_of_file(std::FILE* file, std::string_view name);

// Refuses, from its header alone, a still picture that would decode past the decoders'
// limit, with check_decoded_size's text ("image too large: WxH"). Every other file, and a
// header that does not read, passes.
Status check_still_header(std::FILE* file, ImageFormat format);

}  // namespace nolu::media
