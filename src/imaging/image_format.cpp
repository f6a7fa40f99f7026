/*
 * Maps image formats to names and recognises them in two independent ways, by file extension or by
 * the first bytes of the content. Both lookups walk a fixed table, return the first match and give
 * nullopt when there is none. WebP is tested apart from the signature table, because its mark is
 * split by a length field. Tga has no signature here, so only an extension can yield it.
 */
#include "imaging/image_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "media/media_kind.h"

namespace nolu::imaging {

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
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new format lacks a case.
  return "image";
}

std::optional<ImageFormat> image_format_from_extension(std::string_view path) {
  std::string ext(media::file_extension(path));
  // The table is lower case and compared exactly, so "JPG" has to become "jpg" first. Taking
  // unsigned char matters because std::tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Entry {
    std::string_view ext;
    ImageFormat format;
  };
  static constexpr std::array<Entry, 24> table = {{
      {"avif", ImageFormat::Avif}, {"jpg", ImageFormat::Jpeg},     {"jpeg", ImageFormat::Jpeg},
      {"jfif", ImageFormat::Jpeg}, {"png", ImageFormat::Png},      {"apng", ImageFormat::Png},
      {"gif", ImageFormat::Gif},   {"webp", ImageFormat::WebP},    {"tif", ImageFormat::Tiff},
      {"tiff", ImageFormat::Tiff}, {"tga", ImageFormat::Tga},      {"dds", ImageFormat::Dds},
      {"bmp", ImageFormat::Bmp},   {"ico", ImageFormat::Ico},      {"hdr", ImageFormat::Hdr},
      {"exr", ImageFormat::OpenExr}, {"pbm", ImageFormat::Pnm},    {"pam", ImageFormat::Pnm},
      {"ppm", ImageFormat::Pnm},   {"pgm", ImageFormat::Pnm},      {"pnm", ImageFormat::Pnm},
      {"ff", ImageFormat::Farbfeld}, {"farbfeld", ImageFormat::Farbfeld}, {"qoi", ImageFormat::Qoi},
  }};
  for (const auto& entry : table)
    if (entry.ext == ext) return entry.format;
  return std::nullopt;
}

namespace {

bool starts_with(std::span<const std::uint8_t> head, std::string_view magic) {
  // The size is tested first, so a head shorter than the magic is a plain mismatch and memcmp
  // never reads past its end.
  return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<ImageFormat> image_format_from_signature(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  struct Magic {
    std::string_view bytes;
    ImageFormat format;
  };
  // The sv suffix keeps the zero bytes: built from a plain literal, the Ico entry would end at its
  // first byte, become empty and match every input. No entry is a prefix of another, so their
  // order does not affect the result. The second Avif literal is split because \x1c followed
  // directly by f would be read as one longer hex escape.
  static constexpr std::array<Magic, 22> table = {{
      {"\x89PNG\r\n\x1a\n"sv, ImageFormat::Png},
      {"\xff\xd8\xff"sv, ImageFormat::Jpeg},
      {"GIF89a"sv, ImageFormat::Gif},
      {"GIF87a"sv, ImageFormat::Gif},
      {"MM\x00*"sv, ImageFormat::Tiff},
      {"II*\x00"sv, ImageFormat::Tiff},
      {"DDS "sv, ImageFormat::Dds},
      {"BM"sv, ImageFormat::Bmp},
      {"\x00\x00\x01\x00"sv, ImageFormat::Ico},
      {"#?RADIANCE"sv, ImageFormat::Hdr},
      {"P1"sv, ImageFormat::Pnm},
      {"P2"sv, ImageFormat::Pnm},
      {"P3"sv, ImageFormat::Pnm},
      {"P4"sv, ImageFormat::Pnm},
      {"P5"sv, ImageFormat::Pnm},
      {"P6"sv, ImageFormat::Pnm},
      {"P7"sv, ImageFormat::Pnm},
      {"farbfeld"sv, ImageFormat::Farbfeld},
      {"\x00\x00\x00 ftypavif"sv, ImageFormat::Avif},
      {"\x00\x00\x00\x1c" "ftypavif"sv, ImageFormat::Avif},
      {"\x76\x2f\x31\x01"sv, ImageFormat::OpenExr},
      {"qoif"sv, ImageFormat::Qoi},
  }};
  for (const auto& magic : table)
    if (starts_with(head, magic.bytes)) return magic.format;
  // RIFF, four bytes of length, WEBP.
  if (starts_with(head, "RIFF") && head.size() >= 12 && std::memcmp(head.data() + 8, "WEBP", 4) == 0)
    return ImageFormat::WebP;
  return std::nullopt;
}

}  // namespace nolu::imaging
