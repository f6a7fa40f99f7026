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

Header sized(std::uint64_t width, std::uint64_t height, std::uint32_t bytes_per_pixel) {
  if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;
  return StillHeader{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bytes_per_pixel};
}

// ---------------------------------------------------------------- PNG

// Channels as the decoder expands them: a palette to RGB, a tRNS chunk adding alpha.
std::uint32_t png_bytes_per_pixel(int colour, int depth, bool transparency) {
  std::uint32_t channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 6 ? 4 : 3;
  if (transparency && (colour == 0 || colour == 2 || colour == 3)) ++channels;
  return channels * (depth == 16 && colour != 3 ? 2 : 1);
}

// IHDR, then the chunks before the first IDAT for a tRNS; `start` is where the PNG begins.
Header png_header(const HeaderFile& file, std::uint64_t start) {
  const auto ihdr = file.exactly(start, 33);
  if (!ihdr || ihdr->compare(12, 4, "IHDR") != 0) return std::nullopt;
  bool transparency = false;
  std::uint64_t at = start + 33;
  for (int chunk = 0; chunk < 4096; ++chunk) {
    const auto head = file.exactly(at, 8);
    if (!head || head->compare(4, 4, "IDAT") == 0) break;
    transparency = transparency || head->compare(4, 4, "tRNS") == 0;
    at += 12 + std::uint64_t{be32(*head, 0)};
  }
  return sized(be32(*ihdr, 16), be32(*ihdr, 20), png_bytes_per_pixel(u8(*ihdr, 25), u8(*ihdr, 24), transparency));
}

// ---------------------------------------------------------------- JPEG

bool is_frame_marker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The markers up to the first frame header: grey decodes to one byte a pixel, the rest to RGB.
Header jpeg_header(const HeaderFile& file) {
  std::uint64_t at = 2;
  for (int step = 0; step < 65536; ++step) {
    const auto marker = file.exactly(at, 4);
    if (!marker || u8(*marker, 0) != 0xFF) return std::nullopt;
    const std::uint8_t kind = u8(*marker, 1);
    if (kind == 0xFF) {  // fill byte
      at += 1;
      continue;
    }
    if (kind == 0x01 || (kind >= 0xD0 && kind <= 0xD8)) {  // markers without a length
      at += 2;
      continue;
    }
    if (kind == 0xD9 || kind == 0xDA) return std::nullopt;  // no frame header before the scan
    if (is_frame_marker(kind)) {
      const auto frame = file.exactly(at + 4, 6);
      if (!frame) return std::nullopt;
      return sized(be16(*frame, 3), be16(*frame, 1), u8(*frame, 5) == 1 ? 1 : 3);
    }
    at += 2 + std::uint64_t{be16(*marker, 2)};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- WebP, GIF, farbfeld, QOI

// A WebP's features lie in its first chunk.
Header webp_header(const HeaderFile& file) {
  const std::string start = file.up_to(0, 4096);
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(start.data()), start.size(), &features) != VP8_STATUS_OK)
    return std::nullopt;
  // Animations are composed as RGBA.
  return sized(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
               features.has_alpha || features.has_animation ? 4 : 3);
}

// Frames are composed onto the logical screen as RGBA.
Header gif_header(const HeaderFile& file) {
  const auto b = file.exactly(0, 10);
  if (!b) return std::nullopt;
  return sized(le16(*b, 6), le16(*b, 8), 4);
}

Header farbfeld_header(const HeaderFile& file) {
  const auto b = file.exactly(0, 16);
  if (!b) return std::nullopt;
  return sized(be32(*b, 8), be32(*b, 12), 8);
}

Header qoi_header(const HeaderFile& file) {
  const auto b = file.exactly(0, 14);
  if (!b) return std::nullopt;
  return sized(be32(*b, 4), be32(*b, 8), u8(*b, 12) == 4 ? 4 : 3);
}

// ---------------------------------------------------------------- TIFF

struct TiffLayout {
  std::uint64_t width = 0, height = 0;
  std::uint32_t samples = 1, bits = 1;
};

// The first directory: the reader of a layout it cannot take directly gives RGBA, so never
// fewer than four bytes a pixel; 16-bit samples take two bytes each, float ones four.
Header tiff_header(const HeaderFile& file) {
  const auto head = file.exactly(0, 8);
  if (!head) return std::nullopt;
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
    if (tag == 277) layout.samples = value;
  }
  const std::uint32_t sample_bytes = layout.bits <= 8 ? 1 : layout.bits <= 16 ? 2 : 4;
  const std::uint32_t channels = std::clamp<std::uint32_t>(layout.samples, 1, 4);
  return sized(layout.width, layout.height, std::max<std::uint32_t>(4, channels * sample_bytes));
}

// ---------------------------------------------------------------- OpenEXR

// The data window among the header's attributes; every decoder gives float RGBA (the
// image jobs' RGB pictures beside the half-float rows they are read through take as much).
Header openexr_header(const HeaderFile& file) {
  constexpr std::uint64_t kHeaderLimit = 16ull << 20;
  std::uint64_t at = 8;
  for (int attribute = 0; attribute < 4096 && at < kHeaderLimit; ++attribute) {
    const std::string window = file.up_to(at, 600);
    const std::size_t name_end = window.find('\0');
    if (name_end == std::string::npos || name_end == 0) return std::nullopt;
    const std::size_t type_end = window.find('\0', name_end + 1);
    if (type_end == std::string::npos || window.size() < type_end + 5) return std::nullopt;
    const std::uint32_t size = le32(window, type_end + 1);
    const std::uint64_t value = at + type_end + 5;
    if (window.compare(0, name_end, "dataWindow") == 0 && size == 16) {
      const auto box = file.exactly(value, 16);
      if (!box) return std::nullopt;
      const auto corner = [&](std::size_t i) { return std::int64_t{static_cast<std::int32_t>(le32(*box, i * 4))}; };
      const std::int64_t width = corner(2) - corner(0) + 1;
      const std::int64_t height = corner(3) - corner(1) + 1;
      if (width <= 0 || height <= 0) return std::nullopt;
      return sized(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 16);
    }
    at = value + size;
  }
  return std::nullopt;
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
};

constexpr std::uint32_t kBmpPlain = 0, kBmpRle8 = 1, kBmpRle4 = 2, kBmpBitFields = 3;

std::optional<BmpLayout> bmp_layout(const HeaderFile& file) {
  constexpr std::uint32_t kFileHeader = 14;
  const auto b = file.exactly(0, 34);
  if (!b || b->compare(0, 2, "BM") != 0 || !is_bitmap_header_size(le32(*b, 14))) return std::nullopt;
  BmpLayout layout;
  const std::uint32_t header = le32(*b, 14);
  layout.pixels_at = std::max<std::uint64_t>(le32(*b, 10), kFileHeader + header);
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
  return layout;
}

Header bmp_header(const HeaderFile& file) {
  const auto layout = bmp_layout(file);
  if (!layout) return std::nullopt;
  return sized(layout->width, layout->rows, layout->bits == 32 ? 4 : 3);
}

// One entry of an icon: a PNG, or a BMP body whose height counts its mask too. Icons are
// delivered as RGBA; a 16-bit PNG entry decodes at 16 bits first.
Header ico_entry_header(const HeaderFile& file, std::uint64_t offset) {
  const auto b = file.exactly(offset, 33);
  if (!b) return std::nullopt;
  if (b->compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    const Header png = png_header(file, offset);
    if (!png) return std::nullopt;
    return sized(png->width, png->height,
                 std::max<std::uint32_t>(4, png_bytes_per_pixel(u8(*b, 25), u8(*b, 24), true)));
  }
  if (le32(*b, 0) < 40 || !is_bitmap_header_size(le32(*b, 0))) return std::nullopt;
  return sized(signed_side(le32(*b, 4)), signed_side(le32(*b, 8)) / 2, 4);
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

// ---------------------------------------------------------------- TGA, PNM, DDS, HDR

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

Header tga_header(const HeaderFile& file) {
  const auto layout = tga_layout(file);
  if (!layout) return std::nullopt;
  std::uint32_t bytes = layout->depth == 32 ? 4 : 3;
  if ((layout->type & 7) == 3) bytes = layout->depth == 16 ? 2 : 1;          // grey
  if ((layout->type & 7) == 1) bytes = layout->palette_depth == 32 ? 4 : 3;  // a palette, expanded
  return sized(layout->width, layout->height, bytes);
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

Header pnm_header(const HeaderFile& file) {
  const auto layout = pnm_layout(file);
  if (!layout) return std::nullopt;
  const std::uint32_t channels = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(layout->depth, 1, 4));
  return sized(layout->width, layout->height, channels * (layout->maxval > 255 ? 2 : 1));
}

// The top surface; its decoders give RGBA (block-compressed and most uncompressed layouts).
Header dds_header(const HeaderFile& file) {
  const auto b = file.exactly(0, 20);
  if (!b || le32(*b, 4) != 124) return std::nullopt;
  return sized(le32(*b, 16), le32(*b, 12), 4);
}

// The header's lines, then the resolution line ("-Y 480 +X 640"); float RGB.
Header hdr_header(const HeaderFile& file) {
  const std::string text = file.up_to(0, 8192);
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
  return rows_first ? sized(sides[1], sides[0], 12) : sized(sides[0], sides[1], 12);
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

Status check_whole(const HeaderFile& file, ImageFormat format) {
  bool whole = true;
  std::string_view name;
  switch (format) {
    case ImageFormat::Bmp: whole = bmp_whole(file), name = "BMP"; break;
    case ImageFormat::Tga: whole = tga_whole(file), name = "TGA"; break;
    case ImageFormat::Pnm: whole = pnm_whole(file), name = "PNM"; break;
    default: break;
  }
  if (whole) return {};
  return err("unexpected end of " + std::string(name) + " data");
}

}  // namespace

std::optional<StillHeader> read_still_header(std::FILE* file, ImageFormat format) {
  const HeaderFile header(file);
  switch (format) {
    case ImageFormat::Png: return png_header(header, 0);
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

bool is_run_length_bmp(std::span<const std::uint8_t> bytes) {
  const auto layout = bmp_layout(HeaderFile(bytes));
  return layout && (layout->compression == kBmpRle8 || layout->compression == kBmpRle4);
}

}  // namespace nolu::media
