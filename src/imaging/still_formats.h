// The still-image formats the program writes: one row per format, and every caller that
// names, routes, extends or encodes a still picture reads it (the conversion, the
// compression, the queue's watermark road, the page's catalogue through its generated list).
// Adding a format is a row here, its encoder (imaging/codec_*.cpp, behind encode_standard)
// and the page's catalogue row. The decoders find formats by media/picture/image_format.h, whose
// extension table must read every extension of this one back (a test checks it).
//
// Names in the rows are lower case. The two jobs read a requested name differently: the
// conversion trims and lower-cases it and also takes the encoder aliases, the compression
// compares it exactly with `names` alone, so "PNG" or "mjpeg" ask it for nothing and it
// writes its default, JPEG.
//
// Threads: constant data and pure functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace nolu::imaging {

// The encoders encode_standard (imaging/encode.h) and the compression write with.
enum class OutputFormat { Jpeg, Png, WebP, Gif, Bmp, Tiff, Ico };

// Lists inside a row are blank-separated words, so a row reads as one line.
struct StillFormat {
  // The canonical name: what the conversion reports as format_names.
  std::string_view encoder;
  // File-type names: the compression's (compared exactly) and the queue's image names.
  std::string_view names;
  // Further names the conversion's image_encoder takes.
  std::string_view encoder_aliases;
  // The extensions that name the format; the first is the one written.
  std::string_view extensions;
  // None: an animated format, written by the animated jobs.
  std::optional<OutputFormat> writer;
  bool holds_alpha = false;
};

// In the order of the conversion's "Supported: …" text. The animated PNG has a row because
// the conversion's image_encoder names it; it writes no still (its picture falls to JPEG).
inline constexpr std::array<StillFormat, 8> kStillFormats = {{
    {"jpeg", "jpg jpeg", "mjpeg", "jpg jpeg jpe jfif", OutputFormat::Jpeg, false},
    {"png", "png", "", "png", OutputFormat::Png, true},
    {"apng", "", "", "apng", std::nullopt, true},
    {"webp", "webp", "", "webp", OutputFormat::WebP, true},
    {"gif", "gif", "", "gif", OutputFormat::Gif, true},
    {"bmp", "bmp", "", "bmp dib", OutputFormat::Bmp, true},
    {"tiff", "tif tiff", "", "tiff tif", OutputFormat::Tiff, true},
    {"ico", "ico", "", "ico", OutputFormat::Ico, true},
}};

// A row's lists are blank-separated words (base/text.h).
using text::is_word_of;
using text::words_of;

// The row of a canonical encoder name; none for a name no row has.
const StillFormat* still_format_of_encoder(std::string_view encoder);

// The row that writes `format` (every OutputFormat has one).
const StillFormat& still_format_of(OutputFormat format);

// The row whose `names` hold `name` exactly; none otherwise.
const StillFormat* still_format_named(std::string_view name);

// The extension a file of the row is written with: its first extension.
std::string_view written_extension(const StillFormat& format);

// The encoders the conversion lists when it refuses an image_encoder: the writing rows in
// table order, each with its aliases in brackets ("jpeg(mjpeg), png, …").
std::string supported_encoders_text();

}  // namespace nolu::imaging
