#include "imaging/picture_header.h"

#include <webp/decode.h>

#include <string_view>

#include "imaging/decode.h"
#include "imaging/image_format.h"

namespace nolu::imaging {
namespace {

using codec::Data;
using codec::StoredPicture;

std::uint32_t big_endian32(Data b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// IHDR, then the chunks before the first IDAT for a tRNS, which the decoder turns into alpha.
std::optional<StoredPicture> png_header(Data b) {
  if (b.size() < 33 || std::string_view(reinterpret_cast<const char*>(b.data() + 12), 4) != "IHDR") return std::nullopt;
  const PictureSize size{big_endian32(b, 16), big_endian32(b, 20)};
  const bool wide = b[24] == 16;
  const int colour = b[25];
  bool transparency = false;
  for (std::size_t at = 33; b.size() - at >= 12;) {
    const std::size_t length = big_endian32(b, at);
    const std::string_view type(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    if (type == "IDAT" || length > b.size() - at - 12) break;
    transparency = transparency || type == "tRNS";
    at += 12 + length;
  }
  int channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 6 ? 4 : 3;
  if (transparency && (colour == 0 || colour == 2 || colour == 3)) ++channels;
  static constexpr ColorType kNarrow[] = {ColorType::L8, ColorType::La8, ColorType::Rgb8, ColorType::Rgba8};
  static constexpr ColorType kWide[] = {ColorType::L16, ColorType::La16, ColorType::Rgb16, ColorType::Rgba16};
  return StoredPicture{size, (wide && colour != 3 ? kWide : kNarrow)[channels - 1]};
}

std::optional<StoredPicture> webp_header(Data b) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(b.data(), b.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  const bool rgba = features.has_alpha || features.has_animation;
  return StoredPicture{{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)},
                       rgba ? ColorType::Rgba8 : ColorType::Rgb8};
}

std::optional<StoredPicture> gif_header(Data b) {
  if (b.size() < 10) return std::nullopt;
  return StoredPicture{{std::uint32_t{b[6]} | std::uint32_t{b[7]} << 8, std::uint32_t{b[8]} | std::uint32_t{b[9]} << 8},
                       ColorType::Rgba8};
}

}  // namespace

std::optional<StoredPicture> read_picture_header(const std::string& path) {
  const auto format = image_format_from_extension(path);
  if (!format) return std::nullopt;
  if (*format != ImageFormat::Png && *format != ImageFormat::Jpeg && *format != ImageFormat::WebP &&
      *format != ImageFormat::Gif)
    return std::nullopt;
  auto bytes = read_file_bytes(path);
  if (!bytes.ok()) return std::nullopt;
  switch (*format) {
    case ImageFormat::Png: return png_header(*bytes);
    case ImageFormat::WebP: return webp_header(*bytes);
    case ImageFormat::Gif: return gif_header(*bytes);
    default: {
      auto header = codec::read_jpeg_header(*bytes);
      if (!header.ok()) return std::nullopt;
      return *header;
    }
  }
}

}  // namespace nolu::imaging
