// What a still picture's header says of it, read before any decoder allocates: the one
// header reader of the program, asked by the probe (before FFmpeg opens the file), by the
// image information (which shows its shape) and by the image jobs' memory budget (which
// counts its bytes).
//
// Whether a picture's data reaches as far as its header says is told from the bytes too,
// without decoding: FFmpeg's and stb's BMP, TGA and PNM readers fill in what a cut file
// lacks and report success.
//
// Only the header is read: a PNG up to its first IDAT (a tRNS turns into alpha), a JPEG up
// to its frame marker, a TIFF its first directory, an OpenEXR its attributes, an ICO its
// directory and the start of each entry, the others their first bytes. Each reader checks
// its format's signature, so bytes that only carry the format's name read as no header.
//
// Two things come of a header. The shape is the picture as the image information shows it,
// the layout its decoder delivers: libpng's with palettes and low depths expanded and a
// tRNS as alpha, libjpeg's grey or RGB, libwebp's, a GIF composed as RGBA, and for the
// formats the information has FFmpeg decode (BMP, TGA, PNM, TIFF, OpenEXR, DDS) the layout
// of FFmpeg's pixel format (a palette as RGB, one bit as 8-bit grey, float as RGB or RGBA);
// an icon RGBA, of the entry that would take the most memory; a Radiance HDR (which FFmpeg
// 5.1 does not decode) float RGB. The bytes per pixel are those of the layout the program's
// decoders give the picture (the image jobs' and FFmpeg's, the larger of the two), which
// the shape does not always tell: OpenEXR 16 (float RGBA), 16-bit samples 2 a sample, a
// palette expanded to RGB or RGBA, an animation composed as RGBA, a TIFF the RGBA its
// reader falls back to, a bitmap (PBM) the RGB the image jobs decode it to, a TGA of 16-bit
// grey the two bytes its readers keep though FFmpeg's pixel format names RGB.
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

// A decoded picture's samples, as the image information names them (a pixel format and a
// depth a sample).
struct StillShape {
  std::uint32_t channels = 3;  // 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha
  std::uint32_t bits = 8;      // a sample: 8, 16, or 32 (floating point)
  bool grey() const { return channels <= 2; }
  bool alpha() const { return channels == 2 || channels == 4; }
  std::uint32_t bytes_per_pixel() const { return channels * bits / 8; }
};

struct StillHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_pixel = 0;  // of the decoded picture, as the decoders give it
  StillShape shape;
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
// of its pixels, a binary PNM (P4, P5, P6) or PAM short of its rows, a QOI whose chunks end
// before its pixels or are not followed by its end marker (bytes after the marker are
// allowed). Only the run-length coded data and QOI's chunks are read through; the other
// layouts are told by the header and the file's size.
// Every other format and layout, and a header that does not read, passes (its decoder
// judges it). `file`'s position is left anywhere.
Status check_still_data(std::FILE* file, ImageFormat format);
Status check_still_data(std::span<const std::uint8_t> bytes, ImageFormat format);

// The largest sample value a PNM or PAM header names (its maxval; 1 for a bitmap), or
// nothing for a header that does not read.
std::optional<std::uint64_t> pnm_largest_sample(std::span<const std::uint8_t> bytes);

// Whether `bytes` are a BMP whose pixels are run-length coded (4 or 8 bits).
bool is_run_length_bmp(std::span<const std::uint8_t> bytes);

}  // namespace nolu::media
