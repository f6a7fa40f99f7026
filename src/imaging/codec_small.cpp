// QOI and farbfeld readers. Debian ships no library for either; both formats are a
// header and one page of decoding rules.
#include <array>
#include <cstring>
#include <string>

#include "imaging/codecs.h"

namespace nolu::imaging::codec {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct QoiPixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

int qoi_hash(const QoiPixel& p) { return (p.r * 3 + p.g * 5 + p.b * 7 + p.a * 11) % 64; }

}  // namespace

Result<Picture> decode_qoi(Data data) {
  constexpr std::size_t kHeader = 14;
  if (data.size() < kHeader || std::memcmp(data.data(), "qoif", 4) != 0) return err("not a valid QOI file");
  const std::uint8_t channels = data[12];
  if (channels != 3 && channels != 4) return err("invalid QOI channel count");
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(be32(data.data() + 4), be32(data.data() + 8),
                                                   channels == 4 ? ColorType::Rgba8 : ColorType::Rgb8));
  std::array<QoiPixel, 64> seen{};
  QoiPixel px;
  std::size_t at = kHeader;
  std::uint32_t run = 0;
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (run > 0) {
      --run;
    } else {
      if (at >= data.size()) return err("unexpected end of QOI data");
      const std::uint8_t tag = data[at++];
      auto need = [&](std::size_t n) { return data.size() - at >= n; };
      if (tag == 0xfe) {
        if (!need(3)) return err("unexpected end of QOI data");
        px.r = data[at], px.g = data[at + 1], px.b = data[at + 2];
        at += 3;
      } else if (tag == 0xff) {
        if (!need(4)) return err("unexpected end of QOI data");
        px.r = data[at], px.g = data[at + 1], px.b = data[at + 2], px.a = data[at + 3];
        at += 4;
      } else if ((tag >> 6) == 0) {
        px = seen[tag];
      } else if ((tag >> 6) == 1) {
        px.r = static_cast<std::uint8_t>(px.r + ((tag >> 4) & 3) - 2);
        px.g = static_cast<std::uint8_t>(px.g + ((tag >> 2) & 3) - 2);
        px.b = static_cast<std::uint8_t>(px.b + (tag & 3) - 2);
      } else if ((tag >> 6) == 2) {
        if (!need(1)) return err("unexpected end of QOI data");
        const int dg = (tag & 0x3f) - 32;
        const std::uint8_t next = data[at++];
        px.r = static_cast<std::uint8_t>(px.r + dg - 8 + ((next >> 4) & 0x0f));
        px.g = static_cast<std::uint8_t>(px.g + dg);
        px.b = static_cast<std::uint8_t>(px.b + dg - 8 + (next & 0x0f));
      } else {
        run = tag & 0x3f;
      }
      seen[qoi_hash(px)] = px;
    }
    std::uint8_t* out = picture.bytes.data() + i * channels;
    out[0] = px.r, out[1] = px.g, out[2] = px.b;
    if (channels == 4) out[3] = px.a;
  }
  return picture;
}

Result<Picture> decode_farbfeld(Data data) {
  constexpr std::size_t kHeader = 16;
  if (data.size() < kHeader || std::memcmp(data.data(), "farbfeld", 8) != 0) return err("not a valid farbfeld file");
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(be32(data.data() + 8), be32(data.data() + 12), ColorType::Rgba16));
  if (data.size() - kHeader < picture.bytes.size()) return err("unexpected end of farbfeld data");
  const std::uint8_t* in = data.data() + kHeader;
  for (std::size_t i = 0; i < picture.bytes.size(); i += 2) {
    const auto v = static_cast<std::uint16_t>(in[i] << 8 | in[i + 1]);
    std::memcpy(picture.bytes.data() + i, &v, 2);
  }
  return picture;
}

}  // namespace nolu::imaging::codec
