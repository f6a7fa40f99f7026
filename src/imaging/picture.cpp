/*
 * Works out how each colour type lays out its samples, sizes and allocates pictures, and converts
 * them from one type to another. A general conversion reads each source pixel into a float RGBA
 * Pixel and writes it out in the target's layout, so no code is needed per pair of types; only
 * 8-bit RGB to RGBA and back take a direct byte loop. The size arithmetic and the conversions rest
 * on channel_count and bytes_per_sample, which must agree with the sample layout in
 * Picture::bytes. PictureOfType and pixel_rgba8 use the same conversions for callers that need one
 * fixed form.
 */
#include "imaging/picture.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/failure_texts.h"

namespace nolu::imaging {

int channel_count(ColorType type) {
  switch (type) {
    case ColorType::L8:
    case ColorType::L16: return 1;
    case ColorType::La8:
    case ColorType::La16: return 2;
    case ColorType::Rgb8:
    case ColorType::Rgb16:
    case ColorType::Rgb32F: return 3;
    case ColorType::Rgba8:
    case ColorType::Rgba16:
    case ColorType::Rgba32F: return 4;
  }
  // Reached only by a value outside the enum; it then counts as four channels.
  return 4;
}

int bytes_per_sample(ColorType type) {
  switch (type) {
    case ColorType::L8:
    case ColorType::La8:
    case ColorType::Rgb8:
    case ColorType::Rgba8: return 1;
    case ColorType::L16:
    case ColorType::La16:
    case ColorType::Rgb16:
    case ColorType::Rgba16: return 2;
    case ColorType::Rgb32F:
    case ColorType::Rgba32F: return 4;
  }
  return 1;
}

int bits_per_sample(ColorType type) { return bytes_per_sample(type) * 8; }
int bytes_per_pixel(ColorType type) { return channel_count(type) * bytes_per_sample(type); }
// Relies on the counts: La has 2 channels and Rgba 4, while L has 1 and Rgb 3, so an even count
// means alpha.
bool has_alpha(ColorType type) { return channel_count(type) % 2 == 0; }
bool is_grey(ColorType type) { return channel_count(type) <= 2; }

std::string_view color_type_name(ColorType type) {
  // The enumerator's value is the index, so the names must stand in ColorType's declaration order.
  // A type inserted into the enum needs its entry at the same place here and in
  // ffmpeg_pixel_format_name. The views point at static text and stay valid after the call.
  static constexpr std::array<std::string_view, 10> names = {"L8",   "La8",   "Rgb8",   "Rgba8",  "L16",
                                                             "La16", "Rgb16", "Rgba16", "Rgb32F", "Rgba32F"};
  return names[static_cast<std::size_t>(type)];
}

std::string color_type_lower_name(ColorType type) {
  std::string name(color_type_name(type));
  // std::tolower is defined only for unsigned char values and EOF, hence the cast before the call.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string_view ffmpeg_pixel_format_name(ColorType type) {
  // Indexed in ColorType's order like color_type_name. The wider formats are named as
  // little-endian while Picture holds native-endian samples, so name and bytes agree on
  // little-endian machines.
  static constexpr std::array<std::string_view, 10> names = {
      "gray8", "graya8", "rgb24", "rgba", "gray16le", "graya16le", "rgb48le", "rgba64le", "rgbf32le", "rgbaf32le"};
  return names[static_cast<std::size_t>(type)];
}

ColorType eight_bit_counterpart(ColorType type) {
  switch (channel_count(type)) {
    case 1: return ColorType::L8;
    case 2: return ColorType::La8;
    case 3: return ColorType::Rgb8;
    default: return ColorType::Rgba8;
  }
}

Result<std::size_t> picture_byte_count(std::uint64_t width, std::uint64_t height, ColorType type) {
  if (width == 0 || height == 0) return err(fmt::format("invalid image size: {}x{}", width, height));
  if (width > UINT32_MAX || height > UINT32_MAX)
    return err(fmt::format("{}{}x{}", failure_text::kImageTooLarge, width, height));
  // Both factors fit 32 bits and a pixel is at most 16 bytes, so neither product overflows.
  const std::uint64_t bytes = width * height * static_cast<std::uint64_t>(bytes_per_pixel(type));
  // The limit itself is accepted: 16384x8192 in Rgba8 is exactly 536870912 bytes and passes, while
  // 16384x8193 is refused.
  if (bytes > kMaxPictureBytes)
    return err(fmt::format("{}{}x{} needs {} bytes, more than the limit of {}", failure_text::kImageTooLarge, width,
                           height, bytes, kMaxPictureBytes));
  return static_cast<std::size_t>(bytes);
}

Result<Picture> make_picture(std::uint64_t width, std::uint64_t height, ColorType type) {
  NOLU_ASSIGN_OR_RETURN(auto bytes, picture_byte_count(width, height, type));
  Picture picture;
  // Neither cast can lose bits, because picture_byte_count has already refused sides above
  // UINT32_MAX.
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  picture.type = type;
  picture.bytes.assign(bytes, 0);
  return picture;
}

namespace {

// Samples as fractions of their full scale.
float read_sample(const std::uint8_t* at, int sample_bytes) {
  // The wider samples are copied out with memcpy because the buffer is plain bytes: a cast pointer
  // would break the aliasing rules. Float samples come back unscaled, so they may lie outside 0..1
  // or be NaN.
  switch (sample_bytes) {
    case 1: return static_cast<float>(*at) / 255.0f;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, at, 2);
      return static_cast<float>(v) / 65535.0f;
    }
    default: {
      float v;
      std::memcpy(&v, at, 4);
      return v;
    }
  }
}

void write_sample(std::uint8_t* at, int sample_bytes, float value) {
  // A float target keeps the value as it is, so a sample of 1.5 survives a conversion between the
  // two float types.
  if (sample_bytes == 4) {
    std::memcpy(at, &value, 4);
    return;
  }
  // NaN is tested first because std::clamp would pass it through and std::lround has no defined
  // result for it. Rounding is to the nearest step: 0.5 becomes 127.5 and is stored as 128 in 8
  // bits.
  const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  if (sample_bytes == 1) {
    *at = static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
  } else {
    const auto v = static_cast<std::uint16_t>(std::lround(clamped * 65535.0f));
    std::memcpy(at, &v, 2);
  }
}

// The common form between two colour types: fractions where 1.0 is full scale, alpha not
// multiplied into the colour. A grey source fills r, g and b with the same value.
struct Pixel {
  float r, g, b, a;
};

Pixel read_pixel(const std::uint8_t* at, ColorType type) {
  const int n = bytes_per_sample(type);
  switch (channel_count(type)) {
    case 1: {
      const float l = read_sample(at, n);
      return {l, l, l, 1.0f};
    }
    case 2: {
      const float l = read_sample(at, n);
      return {l, l, l, read_sample(at + n, n)};
    }
    case 3: return {read_sample(at, n), read_sample(at + n, n), read_sample(at + 2 * n, n), 1.0f};
    default:
      return {read_sample(at, n), read_sample(at + n, n), read_sample(at + 2 * n, n), read_sample(at + 3 * n, n)};
  }
}

// The weights add up to 1, so white stays white. They are applied to the stored sample values,
// with no gamma step before.
float luma(const Pixel& p) { return 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b; }

// With source_grey the three colours are equal, so r is written directly; going through luma could
// shift the value by float rounding. The flag describes the source, not the target, and matters
// only for the one- and two-channel targets.
void write_pixel(std::uint8_t* at, ColorType type, const Pixel& p, bool source_grey) {
  const int n = bytes_per_sample(type);
  switch (channel_count(type)) {
    case 1: write_sample(at, n, source_grey ? p.r : luma(p)); break;
    case 2:
      write_sample(at, n, source_grey ? p.r : luma(p));
      write_sample(at + n, n, p.a);
      break;
    case 3:
      write_sample(at, n, p.r);
      write_sample(at + n, n, p.g);
      write_sample(at + 2 * n, n, p.b);
      break;
    default:
      write_sample(at, n, p.r);
      write_sample(at + n, n, p.g);
      write_sample(at + 2 * n, n, p.b);
      write_sample(at + 3 * n, n, p.a);
  }
}

// The common case of the encoders and the compositing: 8-bit RGB to RGBA and back.
bool convert_eight_bit_fast(const Picture& from, Picture& to) {
  // Widened before the multiplication, which would otherwise be done in 32 bits. The target's
  // buffer must already have its full size, since the loops below write through raw pointers.
  const std::size_t pixels = std::size_t{from.width} * from.height;
  const std::uint8_t* src = from.bytes.data();
  std::uint8_t* dst = to.bytes.data();
  if (from.type == ColorType::Rgb8 && to.type == ColorType::Rgba8) {
    for (std::size_t i = 0; i < pixels; ++i, src += 3, dst += 4) {
      dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
    }
    return true;
  }
  if (from.type == ColorType::Rgba8 && to.type == ColorType::Rgb8) {
    for (std::size_t i = 0; i < pixels; ++i, src += 4, dst += 3) dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
    return true;
  }
  // Nothing has been written yet at this point, so the caller can run the general loop on the same
  // target.
  return false;
}

}  // namespace

Picture convert_picture(const Picture& picture, ColorType target) {
  if (picture.type == target) return picture;
  Picture out;
  out.width = picture.width;
  out.height = picture.height;
  out.type = target;
  // Same pixel count and at most 16 bytes a pixel: no larger than a picture make_picture
  // accepts in the widest type, which the source already was or is smaller than.
  out.bytes.resize(std::size_t{picture.width} * picture.height * bytes_per_pixel(target));
  // Must come after the resize above, as the direct loop only fills the buffer.
  if (convert_eight_bit_fast(picture, out)) return out;
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  const int in_step = bytes_per_pixel(picture.type);
  const int out_step = bytes_per_pixel(target);
  const bool grey = is_grey(picture.type);
  for (std::size_t i = 0; i < pixels; ++i)
    write_pixel(out.bytes.data() + i * out_step, target, read_pixel(picture.bytes.data() + i * in_step, picture.type),
                grey);
  return out;
}

Picture convert_picture(Picture&& picture, ColorType target) {
  // Moving passes the sample buffer on to the result instead of copying it.
  if (picture.type == target) return std::move(picture);
  // A named rvalue reference is an lvalue, so this reaches the copying overload and does not call
  // itself again.
  return convert_picture(std::as_const(picture), target);
}

// When the types match, picture_ points at the caller's picture and nothing is converted.
// Otherwise it points at converted_ inside this very object, so a memberwise copy would still
// refer to the original's member.
PictureOfType::PictureOfType(const Picture& picture, ColorType target)
    : converted_(picture.type == target ? Picture{} : convert_picture(picture, target)),
      picture_(picture.type == target ? &picture : &converted_) {}

Rgba8 pixel_rgba8(const Picture& picture, std::uint32_t x, std::uint32_t y) {
  // x and y must lie inside the picture; they are not checked here.
  const std::uint8_t* at = picture.row(y) + std::size_t{x} * bytes_per_pixel(picture.type);
  // The two 8-bit colour types return their stored bytes directly, which spares per-pixel callers
  // the trip through floats.
  if (picture.type == ColorType::Rgba8) return {at[0], at[1], at[2], at[3]};
  if (picture.type == ColorType::Rgb8) return {at[0], at[1], at[2], 255};
  const Pixel p = read_pixel(at, picture.type);
  // Rounds as write_sample does for 8 bits, so a pixel read here matches the same pixel after
  // conversion to Rgba8. A 16-bit sample of 257 is 1/255 of full scale and gives 1.
  auto to8 = [](float v) {
    return static_cast<std::uint8_t>(std::lround((std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f)) * 255.0f));
  };
  return {to8(p.r), to8(p.g), to8(p.b), to8(p.a)};
}

}  // namespace nolu::imaging
