// DDS reader: the top level of the first surface, block-compressed (BC1 to BC5, under
// their DXTn, ATIn, BCnU/S or DX10 names; the blocks decoded by FFmpeg) or uncompressed with channel
// masks (read here: FFmpeg knows only some mask layouts). The header is read here first,
// so that what is refused is refused by these texts and a size before any allocation.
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

constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return std::uint32_t{std::uint8_t(code[0])} | std::uint32_t{std::uint8_t(code[1])} << 8 |
         std::uint32_t{std::uint8_t(code[2])} << 16 | std::uint32_t{std::uint8_t(code[3])} << 24;
}

// BC4 is one channel (read as grey), BC5 two (FFmpeg rebuilds the third, as for a normal map).
enum class Block { Bc1, Bc2, Bc3, Bc4, Bc5 };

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
    case 79:
    case 80:
    case 81: return Layout{true, Block::Bc4, {}, ColorType::Rgba8};
    case 82:
    case 83:
    case 84: return Layout{true, Block::Bc5, {}, ColorType::Rgba8};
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
    // DXT2 and DXT4 are the premultiplied forms; FFmpeg divides the alpha back out.
    if (code == fourcc("DXT1")) return Layout{true, Block::Bc1, {}, ColorType::Rgba8};
    if (code == fourcc("DXT2") || code == fourcc("DXT3")) return Layout{true, Block::Bc2, {}, ColorType::Rgba8};
    if (code == fourcc("DXT4") || code == fourcc("DXT5")) return Layout{true, Block::Bc3, {}, ColorType::Rgba8};
    if (code == fourcc("ATI1") || code == fourcc("BC4U") || code == fourcc("BC4S"))
      return Layout{true, Block::Bc4, {}, ColorType::Rgba8};
    // ATI2 is the 3Dc order of BC5, green block first; FFmpeg swaps it back.
    if (code == fourcc("ATI2") || code == fourcc("BC5U") || code == fourcc("BC5S"))
      return Layout{true, Block::Bc5, {}, ColorType::Rgba8};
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

// The blocks themselves are FFmpeg's to decode; the length is checked here first, so a cut-off
// file is refused by this text before the decoder allocates the picture.
Result<Picture> decode_blocks(Data file, std::size_t samples_size, Block kind, std::uint32_t width,
                              std::uint32_t height) {
  const std::size_t block_bytes = kind == Block::Bc1 || kind == Block::Bc4 ? 8 : 16;
  const std::size_t across = (std::size_t{width} + 3) / 4, down = (std::size_t{height} + 3) / 4;
  if (samples_size / block_bytes / across < down) return err("unexpected end of DDS data");
  return decode_ffmpeg_still(file, FfmpegStill::Dds);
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
  return layout.compressed ? decode_blocks(data, samples.size(), layout.block, width, height)
                           : decode_masked(samples, layout, width, height);
}

}  // namespace nolu::imaging::codec
