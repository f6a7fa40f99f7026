// DDS reader: the top level of the first surface, block-compressed (BC1 to BC3, under
// their DXTn or DX10 names) or uncompressed with channel masks. Debian ships no DDS
// library; the container is a fixed header and the block formats are a page each.
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "imaging/codecs.h"

namespace nolu::imaging::codec {
namespace {

constexpr std::size_t kMagicAndHeader = 4 + 124;
constexpr std::size_t kDx10Header = 20;

// Pixel-format flags.
constexpr std::uint32_t kAlphaPixels = 0x1;
constexpr std::uint32_t kAlphaOnly = 0x2;
constexpr std::uint32_t kFourCc = 0x4;
constexpr std::uint32_t kRgb = 0x40;
constexpr std::uint32_t kLuminance = 0x20000;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return std::uint32_t{std::uint8_t(code[0])} | std::uint32_t{std::uint8_t(code[1])} << 8 |
         std::uint32_t{std::uint8_t(code[2])} << 16 | std::uint32_t{std::uint8_t(code[3])} << 24;
}

enum class Block { Bc1, Bc2, Bc3 };

struct Masks {
  std::uint32_t bits = 0, r = 0, g = 0, b = 0, a = 0;
};

// What the header says the samples are.
struct Layout {
  bool compressed = false;
  Block block = Block::Bc1;
  Masks masks;
  ColorType type = ColorType::Rgba8;
};

std::string fourcc_text(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xff);
  return text;
}

Result<Layout> layout_of_dxgi(std::uint32_t dxgi) {
  switch (dxgi) {
    case 71:
    case 72: return Layout{true, Block::Bc1, {}, ColorType::Rgba8};
    case 74:
    case 75: return Layout{true, Block::Bc2, {}, ColorType::Rgba8};
    case 77:
    case 78: return Layout{true, Block::Bc3, {}, ColorType::Rgba8};
    case 28:
    case 29:  // R8G8B8A8
      return Layout{false, {}, {32, 0xff, 0xff00, 0xff0000, 0xff000000}, ColorType::Rgba8};
    case 87:
    case 91:  // B8G8R8A8
      return Layout{false, {}, {32, 0xff0000, 0xff00, 0xff, 0xff000000}, ColorType::Rgba8};
    case 88:
    case 93:  // B8G8R8X8
      return Layout{false, {}, {32, 0xff0000, 0xff00, 0xff, 0}, ColorType::Rgb8};
    case 61: return Layout{false, {}, {8, 0xff, 0, 0, 0}, ColorType::L8};  // R8
    default: return err("unsupported DDS DXGI format " + std::to_string(dxgi));
  }
}

Result<Layout> layout_of(const std::uint8_t* format) {
  const std::uint32_t flags = le32(format + 4);
  if (flags & kFourCc) {
    const std::uint32_t code = le32(format + 8);
    // DXT2 and DXT4 are the premultiplied forms; their samples are read as they stand.
    if (code == fourcc("DXT1")) return Layout{true, Block::Bc1, {}, ColorType::Rgba8};
    if (code == fourcc("DXT2") || code == fourcc("DXT3")) return Layout{true, Block::Bc2, {}, ColorType::Rgba8};
    if (code == fourcc("DXT4") || code == fourcc("DXT5")) return Layout{true, Block::Bc3, {}, ColorType::Rgba8};
    return err("unsupported DDS FourCC \"" + fourcc_text(code) + "\"");
  }
  Masks masks{le32(format + 12), le32(format + 16), le32(format + 20), le32(format + 24), le32(format + 28)};
  if (masks.bits != 8 && masks.bits != 16 && masks.bits != 24 && masks.bits != 32)
    return err("unsupported DDS bit count " + std::to_string(masks.bits));
  if (!(flags & kAlphaPixels) && !(flags & kAlphaOnly)) masks.a = 0;
  if (flags & kRgb) return Layout{false, {}, masks, masks.a ? ColorType::Rgba8 : ColorType::Rgb8};
  if (flags & kLuminance) return Layout{false, {}, masks, masks.a ? ColorType::La8 : ColorType::L8};
  if (flags & kAlphaOnly) return Layout{false, {}, {masks.bits, 0, 0, 0, masks.a}, ColorType::La8};
  return err("unsupported DDS pixel format");
}

// One channel of a packed pixel, scaled from its mask's width to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t max = mask >> shift;
  const std::uint32_t value = (pixel & mask) >> shift;
  return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + max / 2) / max);
}

Result<Picture> decode_masked(Data samples, const Layout& layout, std::uint32_t width, std::uint32_t height) {
  const std::size_t in_bytes = layout.masks.bits / 8;
  if (samples.size() / in_bytes / width < height) return err("unexpected end of DDS data");
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(width, height, layout.type));
  const int out_channels = channel_count(layout.type);
  const bool grey = is_grey(layout.type);
  const std::size_t pixels = std::size_t{width} * height;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t pixel = 0;
    for (std::size_t b = 0; b < in_bytes; ++b) pixel |= std::uint32_t{samples[i * in_bytes + b]} << (8 * b);
    std::uint8_t* out = picture.bytes.data() + i * out_channels;
    const Masks& m = layout.masks;
    if (grey) {
      out[0] = m.r ? channel(pixel, m.r) : 0;
      if (out_channels == 2) out[1] = channel(pixel, m.a);
    } else {
      out[0] = channel(pixel, m.r), out[1] = channel(pixel, m.g), out[2] = channel(pixel, m.b);
      if (out_channels == 4) out[3] = channel(pixel, m.a);
    }
  }
  return picture;
}

std::array<std::uint8_t, 4> rgb565(std::uint16_t c) {
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return {static_cast<std::uint8_t>(r << 3 | r >> 2), static_cast<std::uint8_t>(g << 2 | g >> 4),
          static_cast<std::uint8_t>(b << 3 | b >> 2), 255};
}

std::uint8_t mix(int a, int b, int wa, int wb) { return static_cast<std::uint8_t>((a * wa + b * wb) / (wa + wb)); }

// The 16 RGBA pixels of a colour block. BC1 alone has the three-colour mode, whose fourth
// entry is transparent black.
void decode_colour_block(const std::uint8_t* block, bool bc1, std::array<std::array<std::uint8_t, 4>, 16>& out) {
  const std::uint16_t c0 = le16(block), c1 = le16(block + 2);
  std::array<std::array<std::uint8_t, 4>, 4> palette{rgb565(c0), rgb565(c1), {}, {}};
  const bool four_colours = !bc1 || c0 > c1;
  for (int ch = 0; ch < 3; ++ch) {
    const int a = palette[0][ch], b = palette[1][ch];
    palette[2][ch] = four_colours ? mix(a, b, 2, 1) : mix(a, b, 1, 1);
    palette[3][ch] = four_colours ? mix(a, b, 1, 2) : 0;
  }
  palette[2][3] = 255;
  palette[3][3] = four_colours ? 255 : 0;
  const std::uint32_t indices = le32(block + 4);
  for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

void decode_explicit_alpha(const std::uint8_t* block, std::array<std::array<std::uint8_t, 4>, 16>& out) {
  for (int i = 0; i < 16; ++i) {
    const int nibble = (block[i / 2] >> (4 * (i % 2))) & 0x0f;
    out[i][3] = static_cast<std::uint8_t>(nibble * 17);
  }
}

void decode_interpolated_alpha(const std::uint8_t* block, std::array<std::array<std::uint8_t, 4>, 16>& out) {
  const int a0 = block[0], a1 = block[1];
  std::array<std::uint8_t, 8> alpha{static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) alpha[i + 1] = mix(a0, a1, 7 - i, i);
  } else {
    for (int i = 1; i <= 4; ++i) alpha[i + 1] = mix(a0, a1, 5 - i, i);
    alpha[6] = 0, alpha[7] = 255;
  }
  std::uint64_t bits = 0;
  for (int b = 0; b < 6; ++b) bits |= std::uint64_t{block[2 + b]} << (8 * b);
  for (int i = 0; i < 16; ++i) out[i][3] = alpha[(bits >> (3 * i)) & 7];
}

Result<Picture> decode_blocks(Data samples, Block kind, std::uint32_t width, std::uint32_t height) {
  const std::size_t block_bytes = kind == Block::Bc1 ? 8 : 16;
  const std::size_t across = (std::size_t{width} + 3) / 4, down = (std::size_t{height} + 3) / 4;
  if (samples.size() / block_bytes / across < down) return err("unexpected end of DDS data");
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(width, height, ColorType::Rgba8));
  std::array<std::array<std::uint8_t, 4>, 16> texels{};
  for (std::size_t by = 0; by < down; ++by) {
    for (std::size_t bx = 0; bx < across; ++bx) {
      const std::uint8_t* block = samples.data() + (by * across + bx) * block_bytes;
      const std::uint8_t* colour = kind == Block::Bc1 ? block : block + 8;
      decode_colour_block(colour, kind == Block::Bc1, texels);
      if (kind == Block::Bc2) decode_explicit_alpha(block, texels);
      if (kind == Block::Bc3) decode_interpolated_alpha(block, texels);
      for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        if (x < width && y < height)
          std::memcpy(picture.row(static_cast<std::uint32_t>(y)) + x * 4, texels[i].data(), 4);
      }
    }
  }
  return picture;
}

}  // namespace

Result<Picture> decode_dds(Data data) {
  if (data.size() < kMagicAndHeader || std::memcmp(data.data(), "DDS ", 4) != 0) return err("not a valid DDS file");
  const std::uint8_t* header = data.data() + 4;
  if (le32(header) != 124 || le32(header + 72) != 32) return err("invalid DDS header size");
  const std::uint32_t height = le32(header + 8), width = le32(header + 12);
  const std::uint8_t* format = header + 72;
  const bool dx10 = (le32(format + 4) & kFourCc) && le32(format + 8) == fourcc("DX10");
  if (dx10 && data.size() < kMagicAndHeader + kDx10Header) return err("unexpected end of DDS header");
  NOLU_ASSIGN_OR_RETURN(auto layout, dx10 ? layout_of_dxgi(le32(data.data() + kMagicAndHeader)) : layout_of(format));
  const std::size_t offset = kMagicAndHeader + (dx10 ? kDx10Header : 0);
  // Refuse a zero or oversized declaration before looking at the samples.
  if (auto size = picture_byte_count(width, height, layout.type); !size.ok()) return err(size.error());
  const Data samples = data.subspan(offset);
  return layout.compressed ? decode_blocks(samples, layout.block, width, height)
                           : decode_masked(samples, layout, width, height);
}

}  // namespace nolu::imaging::codec
