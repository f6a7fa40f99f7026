#include "media/picture/still_header.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <webp/decode.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <span>
#include <string>

#include "media/picture/image_pixels.h"

namespace nolu::media {
namespace {

using Header = std::optional<StillHeader>;

// Reads byte ranges of a file, or of a file's bytes already in memory, each only as far
// as it goes.
class HeaderFile {
 public:
  explicit HeaderFile(std::FILE* file) : file_(file) {}
  explicit HeaderFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const {
    if (!file_) return bytes_.size();
    struct stat info {};
    return ::fstat(::fileno(file_), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }

  // Exactly `length` bytes at `offset`, or nothing.
  std::optional<std::string> exactly(std::uint64_t offset, std::size_t length) const {
    std::string bytes = up_to(offset, length);
    if (bytes.size() != length) return std::nullopt;
    return bytes;
  }

  // At most `length` bytes at `offset` (fewer at the end of the file).
  std::string up_to(std::uint64_t offset, std::size_t length) const {
    if (!file_) {
      if (offset >= bytes_.size()) return {};
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes_.size() - offset));
      return std::string(reinterpret_cast<const char*>(bytes_.data()) + offset, n);
    }
    std::string bytes(length, '\0');
    if (offset > static_cast<std::uint64_t>(INT64_MAX) || ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0)
      return {};
    bytes.resize(std::fread(bytes.data(), 1, length, file_));
    return bytes;
  }

 private:
  std::FILE* file_ = nullptr;
  std::span<const std::uint8_t> bytes_;
};

// The bytes of a file in order from an offset, read a block at a time: how run-length
// coded data is followed to its end without holding the file.
class ByteRun {
 public:
  ByteRun(const HeaderFile& file, std::uint64_t at) : file_(file), at_(at) {}

  // The next byte; nothing past the end of the file.
  std::optional<std::uint8_t> next() {
    if (at_ < block_at_ || at_ - block_at_ >= block_.size()) {
      block_ = file_.up_to(at_, kBlock);
      block_at_ = at_;
      if (block_.empty()) return std::nullopt;
    }
    return static_cast<std::uint8_t>(block_[static_cast<std::size_t>(at_++ - block_at_)]);
  }

  void skip(std::uint64_t n) { at_ += n; }
  std::uint64_t position() const { return at_; }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  const HeaderFile& file_;
  std::uint64_t at_;
  std::string block_;
  std::uint64_t block_at_ = 0;
};

std::uint8_t u8(const std::string& b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(u8(b, at) | u8(b, at + 1) << 8);
}
std::uint32_t le32(const std::string& b, std::size_t at) { return le16(b, at) | std::uint32_t{le16(b, at + 2)} << 16; }
std::uint16_t be16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(u8(b, at) << 8 | u8(b, at + 1));
}
std::uint32_t be32(const std::string& b, std::size_t at) { return std::uint32_t{be16(b, at)} << 16 | be16(b, at + 2); }

// A header of `width` by `height` pixels of `shape`, which its decoders give in `bytes` a pixel.
Header sized(std::uint64_t width, std::uint64_t height, StillShape shape, std::uint32_t bytes) {
  if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;
  return StillHeader{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bytes, shape};
}

// The same, for a picture its decoders give in its shape.
Header sized(std::uint64_t width, std::uint64_t height, StillShape shape) {
  return sized(width, height, shape, shape.bytes_per_pixel());
}

// A sample's depth as the decoders widen it: up to 8 bits to 8, up to 16 to 16, more to float.
std::uint32_t widened_bits(std::uint64_t bits) { return bits <= 8 ? 8 : bits <= 16 ? 16 : 32; }

bool starts_with(const std::optional<std::string>& bytes, std::string_view signature) {
  return bytes && std::string_view(*bytes).substr(0, signature.size()) == signature;
}

// ---------------------------------------------------------------- PNG

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

struct PngLayout {
  std::uint32_t width = 0, height = 0;
  std::uint8_t colour = 0, depth = 0;
  bool transparency = false;  // a tRNS chunk the decoder takes
};

// libpng takes a tRNS of the length its colour type allows (a palette's: at most its entries,
// after the PLTE) and drops any other, as the colour types with alpha of their own drop it.
bool png_transparency_taken(std::uint8_t colour, std::uint32_t length, std::uint64_t palette_entries) {
  switch (colour) {
    case 0: return length == 2;
    case 2: return length == 6;
    case 3: return length > 0 && length <= palette_entries;
    default: return false;
  }
}

// IHDR, then the chunks before the first IDAT for a tRNS; `start` is where the PNG begins.
std::optional<PngLayout> png_layout(const HeaderFile& file, std::uint64_t start) {
  const auto ihdr = file.exactly(start, 33);
  if (!starts_with(ihdr, kPngSignature) || ihdr->compare(12, 4, "IHDR") != 0) return std::nullopt;
  PngLayout layout{be32(*ihdr, 16), be32(*ihdr, 20), u8(*ihdr, 25), u8(*ihdr, 24)};
  std::uint64_t palette_entries = 0;
  std::uint64_t at = start + 33;
  for (int chunk = 0; chunk < 4096; ++chunk) {
    const auto head = file.exactly(at, 8);
    if (!head || head->compare(4, 4, "IDAT") == 0) break;
    const std::uint32_t length = be32(*head, 0);
    if (head->compare(4, 4, "PLTE") == 0) palette_entries = length / 3;
    if (head->compare(4, 4, "tRNS") == 0)
      layout.transparency = layout.transparency || png_transparency_taken(layout.colour, length, palette_entries);
    at += 12 + std::uint64_t{length};
  }
  return layout;
}

// As the decoder expands it: a palette to RGB, low depths to 8 bits, a tRNS adding alpha.
StillShape png_shape(const PngLayout& layout) {
  const bool alpha = (layout.colour & 4) != 0 || layout.transparency;
  const std::uint32_t colours = (layout.colour & 2) != 0 ? 3 : 1;
  return {colours + (alpha ? 1 : 0), layout.depth == 16 ? 16u : 8u};
}

Header png_header(const HeaderFile& file) {
  const auto layout = png_layout(file, 0);
  if (!layout) return std::nullopt;
  return sized(layout->width, layout->height, png_shape(*layout));
}

// ---------------------------------------------------------------- JPEG

bool is_frame_marker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The next marker's code, found as libjpeg finds it: bytes before an 0xFF are passed over
// (libjpeg only warns of them, and camera files have them), fill bytes swallowed, a stuffed
// zero skipped. Nothing at the end of the file or past `kStrayLimit` stray bytes.
std::optional<std::uint8_t> next_jpeg_marker(ByteRun& run) {
  constexpr std::uint64_t kStrayLimit = 16ull << 20;
  const std::uint64_t from = run.position();
  for (;;) {
    std::optional<std::uint8_t> byte = run.next();
    while (byte && *byte != 0xFF && run.position() - from < kStrayLimit) byte = run.next();
    if (!byte || *byte != 0xFF) return std::nullopt;
    do byte = run.next();
    while (byte && *byte == 0xFF);
    if (!byte) return std::nullopt;
    if (*byte != 0) return byte;
  }
}

std::optional<std::uint16_t> next_be16(ByteRun& run) {
  const auto high = run.next(), low = run.next();
  if (!low) return std::nullopt;
  return static_cast<std::uint16_t>(*high << 8 | *low);
}

// The markers up to the first frame header: grey decodes to grey, the rest (YCbCr, CMYK) to RGB.
Header jpeg_header(const HeaderFile& file) {
  if (!starts_with(file.exactly(0, 2), "\xff\xd8")) return std::nullopt;
  ByteRun run(file, 2);
  for (int step = 0; step < 65536; ++step) {
    const auto kind = next_jpeg_marker(run);
    if (!kind || *kind == 0xD9 || *kind == 0xDA) return std::nullopt;  // no frame header before the scan
    if (*kind == 0x01 || (*kind >= 0xD0 && *kind <= 0xD8)) continue;   // markers without a length
    const auto length = next_be16(run);
    if (!length || *length < 2) return std::nullopt;
    if (!is_frame_marker(*kind)) {
      run.skip(*length - 2u);
      continue;
    }
    run.skip(1);  // the sample precision
    const auto height = next_be16(run), width = next_be16(run);
    const auto components = run.next();
    if (!height || !width || !components) return std::nullopt;
    return sized(*width, *height, StillShape{*components == 1 ? 1u : 3u, 8});
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- WebP, GIF, farbfeld, QOI

// A WebP's features lie in its first chunk. An animation is composed as RGBA, whatever its
// frames hold.
Header webp_header(const HeaderFile& file) {
  const std::string start = file.up_to(0, 4096);
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(start.data()), start.size(), &features) != VP8_STATUS_OK)
    return std::nullopt;
  return sized(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
               StillShape{features.has_alpha ? 4u : 3u, 8}, features.has_alpha || features.has_animation ? 4 : 3);
}

// Frames are composed onto the logical screen as RGBA.
Header gif_header(const HeaderFile& file) {
  const auto b = file.exactly(0, 10);
  if (!starts_with(b, "GIF8")) return std::nullopt;
  return sized(le16(*b, 6), le16(*b, 8), StillShape{4, 8});
}

Header farbfeld_header(const HeaderFile& file) {
  const auto b = file.exactly(0, 16);
  if (!starts_with(b, "farbfeld")) return std::nullopt;
  return sized(be32(*b, 8), be32(*b, 12), StillShape{4, 16});
}

Header qoi_header(const HeaderFile& file) {
  const auto b = file.exactly(0, 14);
  if (!starts_with(b, "qoif")) return std::nullopt;
  return sized(be32(*b, 4), be32(*b, 8), StillShape{u8(*b, 12) == 4 ? 4u : 3u, 8});
}

// ---------------------------------------------------------------- TIFF

struct TiffLayout {
  std::uint64_t width = 0, height = 0;
  std::uint32_t samples = 1, bits = 1;
  std::uint32_t photometric = 1;  // 1 grey, 2 RGB, 3 a palette, 5 CMYK, 6 YCbCr
};

constexpr std::uint32_t kTiffPalette = 3, kTiffSeparated = 5, kTiffYCbCr = 6;

std::optional<TiffLayout> tiff_layout(const HeaderFile& file) {
  const auto head = file.exactly(0, 8);
  if (!starts_with(head, "II") && !starts_with(head, "MM")) return std::nullopt;
  const bool little = head->compare(0, 2, "II") == 0;
  auto u16 = [little](const std::string& b, std::size_t at) { return little ? le16(b, at) : be16(b, at); };
  auto u32 = [little](const std::string& b, std::size_t at) { return little ? le32(b, at) : be32(b, at); };
  if (u16(*head, 2) != 42) return std::nullopt;  // BigTIFF (43) is its decoder's to judge
  const std::uint64_t directory = u32(*head, 4);
  const auto count_bytes = file.exactly(directory, 2);
  if (!count_bytes) return std::nullopt;
  const std::size_t count = std::min<std::size_t>(u16(*count_bytes, 0), 4096);
  const auto entries = file.exactly(directory + 2, count * 12);
  if (!entries) return std::nullopt;
  TiffLayout layout;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * 12;
    const std::uint16_t tag = u16(*entries, at);
    const std::uint16_t type = u16(*entries, at + 2);
    // A SHORT value sits in the first two bytes of the field; several of them (bits per
    // sample of each sample) are alike in practice, and a list longer than the field lies
    // elsewhere, whose first value is read there.
    std::uint32_t value = type == 3 ? u16(*entries, at + 8) : u32(*entries, at + 8);
    if (type == 3 && u32(*entries, at + 4) > 2) {
      const auto list = file.exactly(u32(*entries, at + 8), 2);
      value = list ? u16(*list, 0) : 0;
    }
    if (tag == 256) layout.width = value;
    if (tag == 257) layout.height = value;
    if (tag == 258) layout.bits = value;
    if (tag == 262) layout.photometric = value;
    if (tag == 277) layout.samples = value;
  }
  return layout;
}

// As FFmpeg's decoder gives it: a palette, CMYK and YCbCr as RGB, as well as grey of 2 or 4
// bits (read through a palette of greys); every other layout by its samples, one bit as
// 8-bit grey.
StillShape tiff_shape(const TiffLayout& layout) {
  const std::uint32_t photometric = layout.photometric;
  if (photometric == kTiffPalette || photometric == kTiffSeparated || photometric == kTiffYCbCr) return {3, 8};
  if (layout.samples <= 1 && (layout.bits == 2 || layout.bits == 4)) return {3, 8};
  return {std::clamp<std::uint32_t>(layout.samples, 1, 4), widened_bits(layout.bits)};
}

// The image jobs' reader of a layout it cannot take directly gives RGBA, so never fewer
// than four bytes a pixel; 16-bit samples take two bytes each, float ones four.
Header tiff_header(const HeaderFile& file) {
  const auto layout = tiff_layout(file);
  if (!layout) return std::nullopt;
  const std::uint32_t sample_bytes = widened_bits(layout->bits) / 8;
  const std::uint32_t channels = std::clamp<std::uint32_t>(layout->samples, 1, 4);
  return sized(layout->width, layout->height, tiff_shape(*layout), std::max<std::uint32_t>(4, channels * sample_bytes));
}

// ---------------------------------------------------------------- OpenEXR

// Whether a channel list (a name, a NUL and 16 bytes of type and sampling each, then a NUL)
// names an alpha channel.
bool openexr_channels_hold_alpha(const std::string& list) {
  for (std::size_t at = 0; at < list.size() && list[at] != '\0';) {
    const std::size_t name_end = list.find('\0', at);
    if (name_end == std::string::npos) return false;
    if (list.compare(at, name_end - at, "A") == 0) return true;
    at = name_end + 1 + 16;
  }
  return false;
}

// The data window and the channels among the header's attributes; float RGB, or RGBA with an
// alpha channel. Every decoder gives float RGBA (the image jobs' RGB pictures beside the
// half-float rows they are read through take as much).
Header openexr_header(const HeaderFile& file) {
  constexpr std::uint64_t kHeaderLimit = 16ull << 20;
  constexpr std::size_t kChannelListLimit = 64 * 1024;
  if (!starts_with(file.exactly(0, 4), "\x76\x2f\x31\x01")) return std::nullopt;
  std::optional<std::string> box;
  bool alpha = false;
  std::uint64_t at = 8;
  for (int attribute = 0; attribute < 4096 && at < kHeaderLimit; ++attribute) {
    const std::string window = file.up_to(at, 600);
    const std::size_t name_end = window.find('\0');
    if (name_end == 0) break;  // the end of the header
    if (name_end == std::string::npos) return std::nullopt;
    const std::size_t type_end = window.find('\0', name_end + 1);
    if (type_end == std::string::npos || window.size() < type_end + 5) return std::nullopt;
    const std::uint32_t size = le32(window, type_end + 1);
    const std::uint64_t value = at + type_end + 5;
    if (window.compare(0, name_end, "dataWindow") == 0 && size == 16) box = file.exactly(value, 16);
    if (window.compare(0, name_end, "channels") == 0 && size <= kChannelListLimit)
      alpha = openexr_channels_hold_alpha(file.up_to(value, size));
    at = value + size;
  }
  if (!box) return std::nullopt;
  const auto corner = [&](std::size_t i) { return std::int64_t{static_cast<std::int32_t>(le32(*box, i * 4))}; };
  const std::int64_t width = corner(2) - corner(0) + 1;
  const std::int64_t height = corner(3) - corner(1) + 1;
  if (width <= 0 || height <= 0) return std::nullopt;
  return sized(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), StillShape{alpha ? 4u : 3u, 32},
               16);
}

// ---------------------------------------------------------------- BMP, ICO

std::uint64_t signed_side(std::uint32_t stored) {
  return static_cast<std::uint64_t>(std::llabs(std::int64_t{static_cast<std::int32_t>(stored)}));
}

// The sizes a bitmap's information header comes in (core, OS/2 2, and the Windows ones).
bool is_bitmap_header_size(std::uint32_t size) {
  return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

// What a BMP's file and information headers say of its pixel data.
struct BmpLayout {
  std::uint64_t pixels_at = 0;  // offset of the pixel data
  std::uint64_t width = 0;
  std::uint64_t rows = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  bool core_header = false;  // the OS/2 one, with 16-bit sides and no compression field
  bool palette = false;      // bytes between the information header and the pixels
  bool alpha_mask = false;   // a bit-field picture's mask of alpha, in a header past 40 bytes
};

constexpr std::uint32_t kBmpPlain = 0, kBmpRle8 = 1, kBmpRle4 = 2, kBmpBitFields = 3;

std::optional<BmpLayout> bmp_layout(const HeaderFile& file) {
  constexpr std::uint32_t kFileHeader = 14;
  const auto b = file.exactly(0, 34);
  if (!b || b->compare(0, 2, "BM") != 0 || !is_bitmap_header_size(le32(*b, 14))) return std::nullopt;
  BmpLayout layout;
  const std::uint32_t header = le32(*b, 14);
  layout.pixels_at = std::max<std::uint64_t>(le32(*b, 10), kFileHeader + header);
  layout.palette = le32(*b, 10) > kFileHeader + header;
  layout.core_header = header == 12;
  if (layout.core_header) {
    layout.width = le16(*b, 18);
    layout.rows = le16(*b, 20);
    layout.bits = le16(*b, 24);
    return layout;
  }
  layout.width = signed_side(le32(*b, 18));
  layout.rows = signed_side(le32(*b, 22));
  layout.bits = le16(*b, 28);
  layout.compression = le32(*b, 30);
  if (layout.compression == kBmpBitFields && header > 40) {
    const auto mask = file.exactly(kFileHeader + 52, 4);
    layout.alpha_mask = mask && le32(*mask, 0) != 0;
  }
  return layout;
}

// As FFmpeg's decoder gives it: 32 bits as RGBA (bit fields only with a mask of alpha),
// 8 bits without a palette as grey, every other layout (a palette, 16 and 24 bits) as RGB.
StillShape bmp_shape(const BmpLayout& layout) {
  if (layout.bits == 32) return {layout.compression == kBmpBitFields && !layout.alpha_mask ? 3u : 4u, 8};
  if (layout.bits == 8 && !layout.palette) return {1, 8};
  return {3, 8};
}

Header bmp_header(const HeaderFile& file) {
  const auto layout = bmp_layout(file);
  if (!layout) return std::nullopt;
  return sized(layout->width, layout->rows, bmp_shape(*layout), layout->bits == 32 ? 4 : 3);
}

// One entry of an icon: a PNG, or a BMP body whose height counts its mask too. Icons are
// delivered as RGBA; a 16-bit PNG entry decodes at 16 bits first.
Header ico_entry_header(const HeaderFile& file, std::uint64_t offset) {
  constexpr StillShape kIconShape{4, 8};
  const auto b = file.exactly(offset, 33);
  if (!b) return std::nullopt;
  if (starts_with(b, kPngSignature)) {
    auto png = png_layout(file, offset);
    if (!png) return std::nullopt;
    png->transparency = true;
    return sized(png->width, png->height, kIconShape, std::max<std::uint32_t>(4, png_shape(*png).bytes_per_pixel()));
  }
  if (le32(*b, 0) < 40 || !is_bitmap_header_size(le32(*b, 0))) return std::nullopt;
  return sized(signed_side(le32(*b, 4)), signed_side(le32(*b, 8)) / 2, kIconShape);
}

// Every entry is read: the one that would take the most memory stands for the file, and
// the entries together are what the file takes decoded whole.
Header ico_header(const HeaderFile& file) {
  const auto head = file.exactly(0, 6);
  if (!head) return std::nullopt;
  const std::size_t count = le16(*head, 4);
  const auto directory = file.exactly(6, count * 16);
  if (!directory) return std::nullopt;
  // Bytes that only begin like an icon (an MPEG picture start code) name entries that do
  // not lie inside the file.
  const std::uint64_t file_size = file.size();
  Header largest;
  std::uint64_t all = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t length = le32(*directory, i * 16 + 8);
    const std::uint64_t offset = le32(*directory, i * 16 + 12);
    if (u8(*directory, i * 16 + 3) != 0 || offset > file_size || length > file_size - offset) return std::nullopt;
    const Header entry = ico_entry_header(file, offset);
    if (!entry) continue;
    all = entry->decoded_bytes() > UINT64_MAX - all ? UINT64_MAX : all + entry->decoded_bytes();
    if (!largest || entry->decoded_bytes() > largest->decoded_bytes()) largest = entry;
  }
  if (largest && count > 1) largest->all_pictures_bytes = all;
  return largest;
}

// ---------------------------------------------------------------- TGA, PNM

// What a TGA's header says of its pixel data; nothing for a header of no known picture type.
struct TgaLayout {
  std::uint8_t type = 0;   // 1 palette, 2 colour, 3 grey; 8 more for run-length coded data
  std::uint8_t depth = 0;  // bits a stored pixel
  std::uint8_t palette_depth = 0;
  std::uint64_t width = 0, height = 0;
  std::uint64_t pixels_at = 0;
  bool run_length() const { return type > 8; }
};

std::optional<TgaLayout> tga_layout(const HeaderFile& file) {
  const auto b = file.exactly(0, 18);
  if (!b) return std::nullopt;
  TgaLayout layout;
  layout.type = u8(*b, 2);
  if (u8(*b, 1) > 1 || (layout.type & 7) == 0 || (layout.type & 7) > 3 || layout.type > 11) return std::nullopt;
  layout.depth = u8(*b, 16);
  layout.palette_depth = u8(*b, 7);
  layout.width = le16(*b, 12);
  layout.height = le16(*b, 14);
  const std::uint64_t palette_bytes =
      u8(*b, 1) == 1 ? std::uint64_t{le16(*b, 5)} * ((layout.palette_depth + 7u) / 8) : 0;
  layout.pixels_at = 18 + std::uint64_t{u8(*b, 0)} + palette_bytes;
  return layout;
}

// As FFmpeg's decoder gives it: 8 bits of grey as grey, 32 bits as RGBA, every other layout
// (a palette, 15 and 16 bits, grey ones included) as RGB.
StillShape tga_shape(const TgaLayout& layout) {
  if (layout.depth == 32) return {4, 8};
  if (layout.depth == 8 && (layout.type & 7) == 3) return {1, 8};
  return {3, 8};
}

Header tga_header(const HeaderFile& file) {
  const auto layout = tga_layout(file);
  if (!layout) return std::nullopt;
  std::uint32_t bytes = layout->depth == 32 ? 4 : 3;
  if ((layout->type & 7) == 3) bytes = layout->depth == 16 ? 2 : 1;          // grey
  if ((layout->type & 7) == 1) bytes = layout->palette_depth == 32 ? 4 : 3;  // a palette, expanded
  return sized(layout->width, layout->height, tga_shape(*layout), bytes);
}

// The next token of a PNM header, comments skipped.
std::string pnm_token(const std::string& text, std::size_t& at) {
  for (;;) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || text[at] != '#') break;
    while (at < text.size() && text[at] != '\n') ++at;
  }
  const std::size_t start = at;
  while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return text.substr(start, at - start);
}

std::uint64_t pnm_number(const std::string& token) {
  if (token.empty() || token.size() > 10 || !std::all_of(token.begin(), token.end(), ::isdigit)) return 0;
  return std::stoull(token);
}

// What a PNM or PAM header says: P1 to P3 hold their samples as text, P4 one bit a pixel,
// P5 to P7 binary samples of one byte, or two past a largest value of 255.
struct PnmLayout {
  char kind = 0;  // '1' to '7'
  std::uint64_t width = 0, height = 0, depth = 1, maxval = 1;
  std::uint64_t pixels_at = 0;  // after the one blank that ends the header
};

constexpr std::size_t kPnmHeaderBytes = 4096;  // the most of a header read

std::optional<PnmLayout> pnm_layout(const HeaderFile& file) {
  const std::string text = file.up_to(0, kPnmHeaderBytes);
  if (text.size() < 3 || text[0] != 'P') return std::nullopt;
  PnmLayout layout;
  layout.kind = text[1];
  std::size_t at = 2;
  if (layout.kind == '7') {  // PAM: named fields up to ENDHDR
    for (std::string key = pnm_token(text, at); !key.empty() && key != "ENDHDR"; key = pnm_token(text, at)) {
      const std::uint64_t value = pnm_number(pnm_token(text, at));
      if (key == "WIDTH") layout.width = value;
      if (key == "HEIGHT") layout.height = value;
      if (key == "DEPTH") layout.depth = value;
      if (key == "MAXVAL") layout.maxval = value;
    }
  } else if (layout.kind >= '1' && layout.kind <= '6') {
    layout.width = pnm_number(pnm_token(text, at));
    layout.height = pnm_number(pnm_token(text, at));
    if (layout.kind != '1' && layout.kind != '4') layout.maxval = pnm_number(pnm_token(text, at));
    layout.depth = layout.kind == '3' || layout.kind == '6' ? 3 : 1;
  } else {
    return std::nullopt;
  }
  layout.pixels_at = at + 1;
  return layout;
}

// Samples of one byte, or two past a largest value of 255; a bitmap as 8-bit grey.
Header pnm_header(const HeaderFile& file) {
  const auto layout = pnm_layout(file);
  if (!layout) return std::nullopt;
  const std::uint32_t channels = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(layout->depth, 1, 4));
  const StillShape shape{channels, layout->maxval > 255 ? 16u : 8u};
  // The image jobs decode a bitmap to RGB.
  const bool bitmap = layout->kind == '1' || layout->kind == '4';
  return sized(layout->width, layout->height, shape, bitmap ? 3 : shape.bytes_per_pixel());
}

// ---------------------------------------------------------------- DDS

constexpr std::uint32_t fourcc(std::string_view code) {
  return std::uint32_t{static_cast<std::uint8_t>(code[0])} | std::uint32_t{static_cast<std::uint8_t>(code[1])} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(code[2])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(code[3])} << 24;
}

constexpr StillShape kDdsRgb{3, 8}, kDdsRgba{4, 8};

// A DX10 header's DXGI format: 16-bit RGBA, 8-bit RGBA (its X forms too), B5G6R5 as RGB and
// the blocks (BC1 to BC5) as RGBA.
StillShape dds_dxgi_shape(std::uint32_t dxgi) {
  if (dxgi >= 9 && dxgi <= 14) return {4, 16};
  if (dxgi == 85) return kDdsRgb;
  return kDdsRgba;
}

// A FourCC: the blocks as RGBA, the packed YUV and the 8-bit palette as RGB.
StillShape dds_fourcc_shape(std::uint32_t code, const HeaderFile& file) {
  if (code == fourcc("UYVY") || code == fourcc("YUY2") || code == fourcc("P8  ")) return kDdsRgb;
  if (code == fourcc("DX10")) {
    const auto dxgi = file.exactly(128, 4);
    return dxgi ? dds_dxgi_shape(le32(*dxgi, 0)) : kDdsRgba;
  }
  return kDdsRgba;
}

// Uncompressed samples by their count of bits and their masks (the layouts FFmpeg reads).
StillShape dds_masked_shape(std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  if (bits == 8 && g == 0 && b == 0 && ((r == 0xff && a == 0) || (r == 0 && a == 0xff))) return {1, 8};
  if (bits == 16 && r == 0xff && g == 0 && b == 0 && a == 0xff00) return {2, 8};
  if (bits == 16 && r == 0xffff && g == 0 && b == 0 && a == 0) return {1, 16};
  if (bits == 16 || bits == 24) return kDdsRgb;
  return kDdsRgba;
}

// The pixel format of the header, as FFmpeg's decoder gives it (a palette as RGB, 32 bits as
// RGBA even without alpha); RGBA when it names none FFmpeg knows, whose decode then fails.
StillShape dds_shape(const HeaderFile& file) {
  constexpr std::uint32_t kFourCc = 0x4, kPalette = 0x20;
  const auto format = file.exactly(76, 32);
  if (!format || le32(*format, 0) != 32) return kDdsRgba;
  const std::uint32_t flags = le32(*format, 4);
  if (flags & kFourCc) return dds_fourcc_shape(le32(*format, 8), file);
  if (flags & kPalette) return kDdsRgb;
  return dds_masked_shape(le32(*format, 12), le32(*format, 16), le32(*format, 20), le32(*format, 24),
                          le32(*format, 28));
}

// The top surface. The image jobs' reader gives RGBA or less.
Header dds_header(const HeaderFile& file) {
  const auto b = file.exactly(0, 20);
  if (!starts_with(b, "DDS ") || le32(*b, 4) != 124) return std::nullopt;
  const StillShape shape = dds_shape(file);
  return sized(le32(*b, 16), le32(*b, 12), shape, std::max<std::uint32_t>(4, shape.bytes_per_pixel()));
}

// ---------------------------------------------------------------- Radiance HDR

// The header's lines, then the resolution line ("-Y 480 +X 640"); float RGB.
Header hdr_header(const HeaderFile& file) {
  const std::string text = file.up_to(0, 8192);
  if (text.compare(0, 2, "#?") != 0) return std::nullopt;
  const std::size_t blank = text.find("\n\n");
  if (blank == std::string::npos) return std::nullopt;
  std::size_t at = blank + 2;
  std::uint64_t sides[2] = {0, 0};
  bool rows_first = true;
  for (int axis = 0; axis < 2; ++axis) {
    const std::string sign = pnm_token(text, at);
    if (sign.size() != 2 || (sign[0] != '+' && sign[0] != '-')) return std::nullopt;
    if (axis == 0) rows_first = sign[1] == 'Y';
    sides[axis] = pnm_number(pnm_token(text, at));
  }
  constexpr StillShape kFloatRgb{3, 32};
  return rows_first ? sized(sides[1], sides[0], kFloatRgb) : sized(sides[0], sides[1], kFloatRgb);
}

// ---------------------------------------------------------------- whether the data is whole

// Whether `rows` rows of `row_bytes` fit the `room` bytes after the header, the last row
// allowed to lack its padding (`last_row` of them are its pixels): divided rather than
// multiplied, as a header's rows times its row length may not fit 64 bits.
bool rows_fit(std::uint64_t room, std::uint64_t rows, std::uint64_t row_bytes, std::uint64_t last_row) {
  if (rows == 0 || row_bytes == 0) return true;
  return room >= last_row && rows - 1 <= (room - last_row) / row_bytes;
}

std::uint64_t room_after(const HeaderFile& file, std::uint64_t offset) {
  const std::uint64_t size = file.size();
  return size > offset ? size - offset : 0;
}

// Every row the header counts, the last one's padding aside.
bool plain_bmp_whole(const HeaderFile& file, const BmpLayout& layout) {
  if (layout.bits == 0 || layout.width == 0) return true;
  const std::uint64_t row_bits = layout.width * layout.bits;  // below 2^47
  return rows_fit(room_after(file, layout.pixels_at), layout.rows, (row_bits + 31) / 32 * 4, (row_bits + 7) / 8);
}

// The run-length coded rows reach the end-of-picture mark, or past the last row.
bool rle_bmp_whole(const HeaderFile& file, const BmpLayout& layout) {
  const bool four_bit = layout.compression == kBmpRle4;
  ByteRun run(file, layout.pixels_at);
  std::uint64_t row = 0;
  for (;;) {
    const auto count = run.next(), code = run.next();
    if (!code) return false;
    if (*count > 0) continue;     // a run of one colour
    if (*code == 1) return true;  // end of picture
    if (*code == 0) {             // end of row
      if (++row >= layout.rows) return true;
    } else if (*code == 2) {  // a move right and down
      run.skip(1);
      const auto down = run.next();
      if (!down) return false;
      row += *down;
      if (row >= layout.rows) return true;
    } else {  // `code` pixels as they are, padded to a whole 16-bit word
      const std::uint64_t bytes = four_bit ? (*code + 1u) / 2 : *code;
      run.skip(bytes + (bytes & 1));
    }
  }
}

bool bmp_whole(const HeaderFile& file) {
  const auto layout = bmp_layout(file);
  // The OS/2 header and the layouts of other codings are their decoders' to judge.
  if (!layout || layout->core_header) return true;
  if (layout->compression == kBmpRle8 || layout->compression == kBmpRle4) return rle_bmp_whole(file, *layout);
  if (layout->compression == kBmpPlain || layout->compression == kBmpBitFields) return plain_bmp_whole(file, *layout);
  return true;
}

// Run-length coded pixels come in packets of a count byte and either one pixel to repeat
// or that many pixels as they are; they may run across rows.
bool rle_tga_whole(const HeaderFile& file, const TgaLayout& layout, std::uint64_t pixel_bytes) {
  const std::uint64_t size = file.size();
  const std::uint64_t pixels = layout.width * layout.height;
  ByteRun run(file, layout.pixels_at);
  for (std::uint64_t done = 0; done < pixels;) {
    const auto packet = run.next();
    if (!packet) return false;
    const std::uint64_t count = (*packet & 0x7fu) + 1;
    run.skip((*packet & 0x80) ? pixel_bytes : count * pixel_bytes);
    if (run.position() > size) return false;
    done += count;
  }
  return true;
}

bool tga_whole(const HeaderFile& file) {
  const auto layout = tga_layout(file);
  if (!layout || layout->depth == 0 || layout->width == 0 || layout->height == 0) return true;
  const std::uint64_t pixel_bytes = (layout->depth + 7u) / 8;
  if (layout->run_length()) return rle_tga_whole(file, *layout, pixel_bytes);
  const std::uint64_t row = layout->width * pixel_bytes;
  return rows_fit(room_after(file, layout->pixels_at), layout->height, row, row);
}

// The binary kinds (P4 to P7); the text ones are their decoder's to judge.
bool pnm_whole(const HeaderFile& file) {
  const auto layout = pnm_layout(file);
  if (!layout || layout->kind < '4' || layout->width == 0 || layout->width > UINT32_MAX || layout->depth > 4)
    return true;
  // A header running past what was read names no sizes to trust, unless the file ends there.
  if (layout->pixels_at > kPnmHeaderBytes && file.size() > kPnmHeaderBytes) return true;
  const std::uint64_t row =
      layout->kind == '4' ? (layout->width + 7) / 8 : layout->width * layout->depth * (layout->maxval > 255 ? 2 : 1);
  return rows_fit(room_after(file, layout->pixels_at), layout->height, row, row);
}

// The chunks from the header on, each standing for one pixel or a run of up to 62, until
// they make the header's pixels, and the 8-byte end marker right there. What follows the
// marker is not the picture's. The marker is never looked for by its bytes: its zeros are
// chunks too (an index into the colour table), and pixel data holds them.
bool qoi_whole(const HeaderFile& file) {
  const auto head = file.exactly(0, 14);
  if (!head || head->compare(0, 4, "qoif") != 0) return true;
  const std::uint64_t pixels = std::uint64_t{be32(*head, 4)} * be32(*head, 8);
  ByteRun run(file, 14);
  for (std::uint64_t done = 0; done < pixels;) {
    const auto chunk = run.next();
    if (!chunk) return false;
    if (*chunk == 0xFE || *chunk == 0xFF) {  // a pixel's RGB or RGBA as they are
      run.skip(*chunk == 0xFE ? 3 : 4);
      ++done;
    } else if ((*chunk >> 6) == 3) {  // a run of the last pixel
      done += (*chunk & 0x3Fu) + 1;
    } else {  // an index, a small difference, or a two-byte difference
      if ((*chunk >> 6) == 2) run.skip(1);
      ++done;
    }
  }
  static constexpr char kEndMarker[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  return file.exactly(run.position(), sizeof kEndMarker) == std::string(kEndMarker, sizeof kEndMarker);
}

Status check_whole(const HeaderFile& file, ImageFormat format) {
  bool whole = true;
  std::string_view name;
  switch (format) {
    case ImageFormat::Bmp: whole = bmp_whole(file), name = "BMP"; break;
    case ImageFormat::Tga: whole = tga_whole(file), name = "TGA"; break;
    case ImageFormat::Pnm: whole = pnm_whole(file), name = "PNM"; break;
    case ImageFormat::Qoi: whole = qoi_whole(file), name = "QOI"; break;
    default: break;
  }
  if (whole) return {};
  return err("unexpected end of " + std::string(name) + " data");
}

}  // namespace

std::optional<StillHeader> read_still_header(std::FILE* file, ImageFormat format) {
  const HeaderFile header(file);
  switch (format) {
    case ImageFormat::Png: return png_header(header);
    case ImageFormat::Jpeg: return jpeg_header(header);
    case ImageFormat::Gif: return gif_header(header);
    case ImageFormat::WebP: return webp_header(header);
    case ImageFormat::Pnm: return pnm_header(header);
    case ImageFormat::Tiff: return tiff_header(header);
    case ImageFormat::Tga: return tga_header(header);
    case ImageFormat::Dds: return dds_header(header);
    case ImageFormat::Bmp: return bmp_header(header);
    case ImageFormat::Ico: return ico_header(header);
    case ImageFormat::Hdr: return hdr_header(header);
    case ImageFormat::OpenExr: return openexr_header(header);
    case ImageFormat::Farbfeld: return farbfeld_header(header);
    case ImageFormat::Qoi: return qoi_header(header);
    case ImageFormat::Avif: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ImageFormat> still_format_of_file(std::FILE* file, std::string_view name) {
  const std::string head = HeaderFile(file).up_to(0, kSignatureBytes);
  std::rewind(file);
  const auto by_content =
      image_format_from_signature(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  if (by_content) return by_content;
  // Only a TGA has no signature to tell it; any other name over other bytes is no picture.
  const auto by_name = image_format_from_extension(name);
  return by_name == ImageFormat::Tga ? by_name : std::nullopt;
}

Status check_still_header(std::FILE* file, ImageFormat format) {
  const auto header = read_still_header(file, format);
  if (!header) return {};
  NOLU_TRY(check_decoded_size(header->width, header->height, header->bytes_per_pixel));
  if (header->all_decoded_bytes() > kDecodedPictureLimit)
    return err(image_too_large_text(header->width, header->height));
  return {};
}

Status check_still_data(std::FILE* file, ImageFormat format) { return check_whole(HeaderFile(file), format); }

Status check_still_data(std::span<const std::uint8_t> bytes, ImageFormat format) {
  return check_whole(HeaderFile(bytes), format);
}

std::optional<std::uint64_t> pnm_largest_sample(std::span<const std::uint8_t> bytes) {
  const auto layout = pnm_layout(HeaderFile(bytes));
  if (!layout) return std::nullopt;
  return layout->maxval;
}

bool is_run_length_bmp(std::span<const std::uint8_t> bytes) {
  const auto layout = bmp_layout(HeaderFile(bytes));
  return layout && (layout->compression == kBmpRle8 || layout->compression == kBmpRle4);
}

}  // namespace nolu::media
