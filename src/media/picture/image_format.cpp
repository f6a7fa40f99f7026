/*
 * Maps still-image formats to short names, and finds a format from a path's extension or a file's
 * leading bytes. Both lookups scan a constant table in which the first match wins, and both give
 * nothing when no row fits. The signature scan needs the bytes from the very start of the file;
 * TGA has no row there and can be found by extension alone.
 */
#include "media/picture/image_format.h"

#include <array>
#include <string>

#include "base/text.h"
#include "media/files/media_kind.h"

namespace nolu::media {

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::WebP: return "webp";
    case ImageFormat::Pnm: return "pnm";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Tga: return "tga";
    case ImageFormat::Dds: return "dds";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Ico: return "ico";
    case ImageFormat::Hdr: return "hdr";
    case ImageFormat::OpenExr: return "openexr";
    case ImageFormat::Farbfeld: return "farbfeld";
    case ImageFormat::Avif: return "avif";
    case ImageFormat::Qoi: return "qoi";
  }
  // Reached only by a value outside the enumeration, as the switch covers each enumerator.
  return "image";
}

std::optional<ImageFormat> image_format_from_extension(std::string_view path) {
  struct Entry {
    std::string_view ext;
    ImageFormat format;
  };
  // Extensions are written in lower case, since the path's is lowered before comparing. The array
  // size must equal the number of rows: a spare element would hold an empty ext and the first
  // enumerator, Png, and so match an empty extension.
  static constexpr std::array<Entry, 26> table = {{
      {"avif", ImageFormat::Avif},         {"jpg", ImageFormat::Jpeg}, {"jpeg", ImageFormat::Jpeg},
      {"jfif", ImageFormat::Jpeg},         {"jpe", ImageFormat::Jpeg}, {"dib", ImageFormat::Bmp},
      {"png", ImageFormat::Png},           {"apng", ImageFormat::Png}, {"gif", ImageFormat::Gif},
      {"webp", ImageFormat::WebP},         {"tif", ImageFormat::Tiff}, {"tiff", ImageFormat::Tiff},
      {"tga", ImageFormat::Tga},           {"dds", ImageFormat::Dds},  {"bmp", ImageFormat::Bmp},
      {"ico", ImageFormat::Ico},           {"hdr", ImageFormat::Hdr},  {"exr", ImageFormat::OpenExr},
      {"pbm", ImageFormat::Pnm},           {"pam", ImageFormat::Pnm},  {"ppm", ImageFormat::Pnm},
      {"pgm", ImageFormat::Pnm},           {"pnm", ImageFormat::Pnm},  {"ff", ImageFormat::Farbfeld},
      {"farbfeld", ImageFormat::Farbfeld}, {"qoi", ImageFormat::Qoi},
  }};
  const std::string ext = text::ascii_lower(file_extension(path));
  for (const auto& entry : table)
    if (entry.ext == ext) return entry.format;
  return std::nullopt;
}

namespace {

// Bytes that must match where the mask byte is 0xFF; a 0x00 mask byte takes any byte. An
// empty mask compares every byte.
struct Signature {
  std::string_view bytes;
  // Empty, or as long as bytes, because matches indexes both with the same i.
  std::string_view mask;
  ImageFormat format;
};

using namespace std::string_view_literals;
// The sv suffix keeps the full length of literals with embedded zeros, which a conversion from a
// plain pointer would cut at the first one. The WebP row masks out bytes 4 to 7, the RIFF size.
// The AVIF row masks out byte 3, so a head of 00 00 00 20 "ftypavif" fits and 00 00 01 20
// "ftypavif" does not.
constexpr std::array kSignatures = {
    Signature{"\x89PNG\r\n\x1a\n"sv, ""sv, ImageFormat::Png},
    Signature{"\xff\xd8\xff"sv, ""sv, ImageFormat::Jpeg},
    Signature{"GIF89a"sv, ""sv, ImageFormat::Gif},
    Signature{"GIF87a"sv, ""sv, ImageFormat::Gif},
    Signature{"RIFF\0\0\0\0WEBP"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff"sv, ImageFormat::WebP},
    Signature{"MM\x00*"sv, ""sv, ImageFormat::Tiff},
    Signature{"II*\x00"sv, ""sv, ImageFormat::Tiff},
    Signature{"DDS "sv, ""sv, ImageFormat::Dds},
    Signature{"BM"sv, ""sv, ImageFormat::Bmp},
    Signature{"\0\0\1\0"sv, ""sv, ImageFormat::Ico},
    Signature{"#?RADIANCE"sv, ""sv, ImageFormat::Hdr},
    Signature{"P1"sv, ""sv, ImageFormat::Pnm},
    Signature{"P2"sv, ""sv, ImageFormat::Pnm},
    Signature{"P3"sv, ""sv, ImageFormat::Pnm},
    Signature{"P4"sv, ""sv, ImageFormat::Pnm},
    Signature{"P5"sv, ""sv, ImageFormat::Pnm},
    Signature{"P6"sv, ""sv, ImageFormat::Pnm},
    Signature{"P7"sv, ""sv, ImageFormat::Pnm},
    Signature{"farbfeld"sv, ""sv, ImageFormat::Farbfeld},
    Signature{"\0\0\0\0ftypavif"sv, "\xff\xff\xff\0\xff\xff\xff\xff\xff\xff\xff\xff"sv, ImageFormat::Avif},
    Signature{"\x76\x2f\x31\x01"sv, ""sv, ImageFormat::OpenExr},
    Signature{"qoif"sv, ""sv, ImageFormat::Qoi},
};

bool matches(const Signature& s, std::span<const std::uint8_t> head) {
  // A head shorter than the signature cannot match; this also bounds the reads of head below.
  if (head.size() < s.bytes.size()) return false;
  for (std::size_t i = 0; i < s.bytes.size(); ++i) {
    const auto mask = s.mask.empty() ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(s.mask[i]);
    // The signature byte is not masked, so it must be 0 wherever the mask is 0, or the row could
    // never match.
    if ((head[i] & mask) != static_cast<std::uint8_t>(s.bytes[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<ImageFormat> image_format_from_signature(std::span<const std::uint8_t> head) {
  for (const auto& s : kSignatures)
    if (matches(s, head)) return s.format;
  return std::nullopt;
}

}  // namespace nolu::media
