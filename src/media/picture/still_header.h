// What a still picture's header says it will take once decoded, read before any decoder
// allocates: the one header reader of the program, asked by the probe (before FFmpeg opens
// the file), by the image information and by the image jobs' memory budget.
//
// Whether a picture's data reaches as far as its header says is told from the bytes too,
// without decoding: FFmpeg's and stb's BMP, TGA and PNM readers fill in what a cut file
// lacks and report success.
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
#include <span>
#include <string_view>

#include "base/result.h"
#include "media/picture/image_format.h"

namespace nolu::media {

struct StillHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_pixel = 0;  // of the decoded picture
  // A file of several pictures (an icon, whose entries FFmpeg reads as a stream each and a
  // stream probe decodes one each): what they take decoded together, the size above being
  // its largest picture's. 0 for a file of one picture.
  std::uint64_t all_pictures_bytes = 0;
  std::uint64_t decoded_bytes() const { return std::uint64_t{width} * height * bytes_per_pixel; }
  // Every picture of the file decoded: the file's cost as a whole.
  std::uint64_t all_decoded_bytes() const { return all_pictures_bytes ? all_pictures_bytes : decoded_bytes(); }
};

// The header of `file` read as `format`, from the file's start (the position is left
// anywhere). Nothing for a header that does not read or names no size, and for formats
// with no header read here (AVIF): their decoders judge them.
std::optional<StillHeader> read_still_header(std::FILE* file, ImageFormat format);

// The format a file's first bytes name, else the one its name's extension names (TGA has
// no signature): how the probe tells a still picture. Leaves the position at the start.
std::optional<ImageFormat> still_format_of_file(std::FILE* file, std::string_view name);

// Refuses, from its header alone, a still picture that would decode past the decoders'
// limit, with check_decoded_size's text ("image too large: WxH"); a file of several
// pictures is judged as a whole (all_decoded_bytes), in the words of its largest picture.
// Every other file, and a header that does not read, passes.
Status check_still_header(std::FILE* file, ImageFormat format);

// Refuses a picture whose data ends before the picture its header describes, with
// "unexpected end of BMP data" (TGA, PNM): an uncompressed BMP that lacks a row the header
// counts (the last one's padding may be left out), a run-length coded BMP whose codes end
// before its end-of-picture mark or last row, an uncompressed or run-length coded TGA short
// of its pixels, a binary PNM (P4, P5, P6) or PAM short of its rows. Only the run-length
// coded data is read through; the other layouts are told by the header and the file's size.
// Every other format and layout, and a header that does not read, passes (its decoder
// judges it). `file`'s position is left anywhere.
Status check_still_data(std::FILE* file, ImageFormat format);
Status check_still_data(std::span<const std::uint8_t> bytes, ImageFormat format);

// Whether `bytes` are a BMP whose pixels are run-length coded (4 or 8 bits).
bool is_run_length_bmp(std::span<const std::uint8_t> bytes);

}  // namespace nolu::media
