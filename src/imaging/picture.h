// A decoded picture: width, height, one of ten colour types and its samples.
//
// Samples are packed rows, top to bottom, no padding. 16-bit samples are native-endian
// std::uint16_t and float samples native float, both stored in the byte buffer. Every
// picture is made through make_picture, which refuses sizes beyond kMaxPictureBytes before
// anything is allocated, so no decoder can be talked into a huge allocation by a header.
//
// Threads: a Picture is a plain value; several threads may read one, one may change it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nolu::imaging {

enum class ColorType : std::uint8_t { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

// The most one decoded picture may take: 512 MiB of samples.
inline constexpr std::uint64_t kMaxPictureBytes = 512ull * 1024 * 1024;

int channel_count(ColorType type);     // 1 to 4
int bytes_per_sample(ColorType type);  // 1, 2 or 4
int bits_per_sample(ColorType type);   // 8, 16 or 32
int bytes_per_pixel(ColorType type);
bool has_alpha(ColorType type);
bool is_grey(ColorType type);
std::string_view color_type_name(ColorType type);           // "Rgba8", as the list names them
std::string color_type_lower_name(ColorType type);          // "rgba8"
std::string_view ffmpeg_pixel_format_name(ColorType type);  // "rgba", "gray8", "rgb48le", ...
// The 8-bit type with the same channels ("Rgb16" -> "Rgb8", "Rgba32F" -> "Rgba8").
ColorType eight_bit_counterpart(ColorType type);

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType type = ColorType::Rgba8;
  std::vector<std::uint8_t> bytes;

  std::size_t row_bytes() const { return std::size_t{width} * bytes_per_pixel(type); }
  std::uint8_t* row(std::uint32_t y) { return bytes.data() + y * row_bytes(); }
  const std::uint8_t* row(std::uint32_t y) const { return bytes.data() + y * row_bytes(); }
};

// The byte count of a width x height picture of `type`, in checked 64-bit arithmetic;
// fails with "image too large: WxH" beyond kMaxPictureBytes and "invalid image size: 0x0"-
// style texts for a zero side.
Result<std::size_t> picture_byte_count(std::uint64_t width, std::uint64_t height, ColorType type);

// A zero-filled picture (all channels 0, so transparent where there is alpha).
Result<Picture> make_picture(std::uint64_t width, std::uint64_t height, ColorType type);

// The picture in another colour type. Grey comes from colour by the luma weights
// 0.2126, 0.7152, 0.0722; colour from grey by copying; a missing alpha is opaque; a dropped
// alpha is dropped without blending; 16-bit and float samples are scaled to 8 bits (float
// clamped to 0..1) and back.
Picture convert_picture(const Picture& picture, ColorType target);
// The same from a picture handed over: one already of `target` comes back as it is, with no
// copy of its samples (tens of megabytes for a photo).
Picture convert_picture(Picture&& picture, ColorType target);

// A picture read in `target`'s type: the given picture itself when it already has that type
// (the common case of the encoders), else a converted copy held here. Refers to `picture`,
// which must outlive it; neither copied nor moved, so the reference cannot dangle.
class PictureOfType {
 public:
  PictureOfType(const Picture& picture, ColorType target);
  PictureOfType(const PictureOfType&) = delete;
  PictureOfType& operator=(const PictureOfType&) = delete;

  const Picture& operator*() const { return *picture_; }
  const Picture* operator->() const { return picture_; }

 private:
  Picture converted_;  // empty when the picture already had the type
  const Picture* picture_;
};

// One pixel as 8-bit RGBA, the form comparisons and compositing read.
struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba8&) const = default;
};
Rgba8 pixel_rgba8(const Picture& picture, std::uint32_t x, std::uint32_t y);

}  // namespace nolu::imaging
