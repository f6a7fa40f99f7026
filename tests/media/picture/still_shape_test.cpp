// The image information shows the shape the header reader reads, for every still format
// the program reads: one table of small pictures, made with the ffmpeg program or written
// here byte by byte, each with the size, pixel format and depth the information shows and
// the bytes a pixel the header says its decoders give.
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/picture/image_info.h"
#include "media/picture/still_header.h"
#include "support/declared_pictures.h"
#include "support/progressive_jpeg.h"
#include "support/test_env.h"

namespace nolu::media::still_shape {
namespace {
namespace fs = std::filesystem;

// ---------------------------------------------------------------- bytes

// Bytes in order, as the formats store them.
constexpr auto put_le16 = testing::declared::le16;
// These append to the string given first, so a header is built by calling them in the order of its
// fields.
constexpr auto put_le32 = testing::declared::le32;
constexpr auto put_be32 = testing::declared::be32;

// `type` must be four characters, as a reader finds the data at a fixed distance from the length.
std::string png_chunk(const std::string& type, const std::string& data) {
  std::string chunk;
  // The length counts the data alone, without the type or the checksum, so IEND has length 0.
  put_be32(chunk, static_cast<std::uint32_t>(data.size()));
  const std::string typed = type + data;
  chunk += typed;
  // The checksum covers the type and the data but not the length, which is why the two are joined
  // first.
  put_be32(chunk, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  return chunk;
}

// A PNG of `width` by `height` pixels of `depth` and `colour`, all samples zero, with
// `extra` chunks (a palette, a tRNS) before its data.
std::string png_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour,
                      const std::string& extra) {
  // Samples a pixel by colour type: grey 1, RGB 3, palette 1 (an index), grey with alpha 2, and
  // RGBA 4 for what is left.
  const int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 3 ? 1 : colour == 4 ? 2 : 4;
  // A row is one filter byte and its samples packed into whole bytes. Three 2-bit indexes take (6
  // + 7) / 8 = 1 byte, so a row is 2 bytes; three 16-bit RGB pixels take 18, so a row is 19.
  const std::size_t row = 1 + (std::size_t{width} * channels * depth + 7) / 8;
  // The zeros also serve as the filter bytes, where 0 means the row is stored unfiltered.
  const std::string raw(row * height, '\0');
  // compressBound gives the most that compress can need. compress then writes the true size back
  // into `packed_size`.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  // Without this cut the unused tail of the buffer would go into IDAT and be counted in its length
  // and checksum.
  packed.resize(packed_size);
  std::string ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  // After depth and colour come the compression, filter and interlace methods, all 0, which
  // completes the 13 bytes of IHDR.
  for (std::uint8_t b : {depth, colour, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
    ihdr.push_back(static_cast<char>(b));
  // `extra` stands between IHDR and IDAT because a palette and a tRNS must come before the image
  // data, and the palette before the tRNS.
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + extra + png_chunk("IDAT", packed) +
         png_chunk("IEND", "");
}

// Two colours of three bytes. The samples in png_bytes are zero, so index 0 is the one used and it
// is in range.
std::string palette_chunk() { return png_chunk("PLTE", std::string(6, '\x40')); }

// A BMP of 4x2 pixels of 4 or 8 bits, run-length coded, with a palette of two colours.
std::string rle_bmp(std::uint16_t bits) {
  // A run of four pixels and an end of row, then four more and the end of the picture. With 8 bits
  // the run's second byte is one index; with 4 bits it holds two, so 0x11 is index 1 twice. The
  // length 8 is given because the literals hold zeros.
  const std::string pixels = bits == 8 ? std::string("\x04\x01\x00\x00\x04\x00\x00\x01", 8)
                                       : std::string("\x04\x11\x00\x00\x04\x00\x00\x01", 8);
  std::string b = "BM";
  put_le32(b, 14 + 40 + 8 + static_cast<std::uint32_t>(pixels.size()));
  put_le32(b, 0);
  // The pixels start after both headers and the palette's 8 bytes, at 62.
  put_le32(b, 14 + 40 + 8);
  put_le32(b, 40);
  put_le32(b, 4);
  put_le32(b, 2);
  put_le16(b, 1);
  put_le16(b, bits);
  // Compression 1 is run-length with 8 bits a pixel and 2 with 4 bits, so it has to change
  // together with `bits`.
  put_le32(b, bits == 8 ? 1 : 2);
  put_le32(b, static_cast<std::uint32_t>(pixels.size()));
  // The third value is the number of palette colours. It must agree with the 8 bytes appended
  // next, or the palette would be taken to run on into the pixels.
  put_le32(b, 2835), put_le32(b, 2835), put_le32(b, 2), put_le32(b, 0);
  b += std::string("\x00\x00\x00\x00\xff\xff\xff\x00", 8);
  return b + pixels;
}

// A DDS of 4x4 pixels: a pixel format of `flags` with a FourCC or a bit count and masks.
std::string dds(std::uint32_t flags, const std::string& fourcc, std::uint32_t bits, std::uint32_t r, std::uint32_t g,
                std::uint32_t b, std::uint32_t a, std::size_t data_bytes) {
  // After the four magic bytes the header fills the 124 it states: 28 up to the reserved 44, then
  // 32 of pixel format and 20 of caps and reserved fields.
  std::string out = "DDS ";
  put_le32(out, 124);
  put_le32(out, 0x1007 | 0x80000);  // caps, height, width, pixel format, linear size
  put_le32(out, 4);                 // height
  put_le32(out, 4);                 // width
  // The caller works out the data's size, and nothing here checks it against the pixel format. A
  // 4x4 picture is one block, so 8 bytes for DXT1 and 16 for DXT5; uncompressed it is 64 at 32
  // bits and 48 at 24.
  put_le32(out, static_cast<std::uint32_t>(data_bytes));
  put_le32(out, 0), put_le32(out, 0);
  out += std::string(44, '\0');
  put_le32(out, 32);
  put_le32(out, flags);
  // With no FourCC four zeros hold its place, so the bit count and the masks keep their offsets.
  out += fourcc.empty() ? std::string(4, '\0') : fourcc;
  put_le32(out, bits), put_le32(out, r), put_le32(out, g), put_le32(out, b), put_le32(out, a);
  put_le32(out, 0x1000);
  out += std::string(16, '\0');
  return out + std::string(data_bytes, '\x55');
}

// Three by two pixels, the sizes big-endian. A pixel is four samples of 16 bits, so 8 bytes, and
// the data is 48.
std::string farbfeld() {
  std::string b = "farbfeld";
  put_be32(b, 3);
  put_be32(b, 2);
  return b + std::string(3 * 2 * 8, '\x11');
}

// The empty line ends the header, and the line after it gives the height before the width: 2 rows
// of 3 pixels. Rows under 8 pixels wide are not run-length coded in this format, so the data is
// plain, 4 bytes a pixel.
std::string radiance() {
  std::string b = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n";
  return b + std::string(3 * 2 * 4, '\x80');
}

// An icon of one entry: `body`, a PNG or a bitmap without its file header.
std::string icon(const std::string& body, std::uint8_t side) {
  std::string b;
  put_le16(b, 0), put_le16(b, 1), put_le16(b, 1);
  // The directory gives `side` for both width and height. The PNG icon passes 3 for a 3x2 picture
  // and the table expects 3x2, so the size shown must come from the body, not from this entry.
  b.push_back(static_cast<char>(side)), b.push_back(static_cast<char>(side));
  b += std::string(2, '\0');
  put_le16(b, 1), put_le16(b, 32);
  put_le32(b, static_cast<std::uint32_t>(body.size()));
  // The body follows the 6-byte directory header and the one 16-byte entry, at 22.
  put_le32(b, 6 + 16);
  return b + body;
}

std::string icon_bitmap(std::uint32_t side) {
  std::string b;
  put_le32(b, 40);
  put_le32(b, side);
  // A bitmap in an icon states twice its height, as the rows of the mask follow those of the
  // colour. A 4x4 icon states 8, and the table expects 4.
  put_le32(b, side * 2);
  put_le16(b, 1);
  put_le16(b, 32);
  b += std::string(24, '\0');
  // The colour takes 4 bytes a pixel. A mask row is one bit a pixel padded to 4 bytes, which holds
  // for sides up to 32; side 4 gives 64 + 16 bytes.
  return b + std::string(std::size_t{side} * side * 4 + side * 4, '\x7f');
}

// A BMP of 2x2 pixels of 32 bits in bit fields, with an information header of `header`
// bytes whose masks (the alpha one past 40 bytes) follow.
std::string bitfield_bmp(std::uint32_t header, std::uint32_t alpha_mask) {
  // A 40-byte header has no room for the masks, so they add 12 bytes between it and the pixels.
  // Longer headers contain them and add nothing: the pixels start at 14 + 40 + 12 = 66, or at 14 +
  // 108 = 122.
  const std::uint32_t masks = header > 40 ? 0 : 12;
  std::string b = "BM";
  put_le32(b, 14 + header + masks + 16);
  put_le32(b, 0);
  put_le32(b, 14 + header + masks);
  put_le32(b, header);
  put_le32(b, 2);
  put_le32(b, 2);
  put_le16(b, 1);
  put_le16(b, 32);
  // Compression 3 says that bit masks describe the pixels.
  put_le32(b, 3);
  put_le32(b, 16);
  put_le32(b, 2835), put_le32(b, 2835), put_le32(b, 0), put_le32(b, 0);
  put_le32(b, 0xff0000), put_le32(b, 0xff00), put_le32(b, 0xff);
  // 40 bytes of fields, 12 of colour masks and 4 of alpha mask make 56. The rest of the longer
  // header is zeros, 52 for a header of 108 and 68 for one of 124, so that the pixels start where
  // the offset says.
  if (header > 40) {
    put_le32(b, alpha_mask);
    b += std::string(header - 56, '\0');
  }
  return b + std::string(16, '\x40');
}

// An 8-bit BMP of 4x2 pixels with no palette.
std::string grey_bmp() {
  std::string b = "BM";
  put_le32(b, 14 + 40 + 8);
  put_le32(b, 0);
  // The pixel offset is right after the headers, which leaves no room for a palette although 8-bit
  // pixels are normally indexes into one. The table expects this picture to show as grey, while
  // its decoders still give 3 bytes a pixel.
  put_le32(b, 14 + 40);
  put_le32(b, 40);
  put_le32(b, 4), put_le32(b, 2);
  put_le16(b, 1), put_le16(b, 8);
  put_le32(b, 0), put_le32(b, 8);
  put_le32(b, 2835), put_le32(b, 2835), put_le32(b, 0), put_le32(b, 0);
  return b + std::string(8, '\x40');
}

// An uncompressed TIFF of 2x2 pixels: `samples` of `bits` each, of `photometric`.
std::string tiff_bytes(std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric) {
  // A row is rounded up to whole bytes: two 4-bit grey pixels take (8 + 7) / 8 = 1, two CMYK
  // pixels 8.
  const std::uint32_t row = (2u * samples * bits + 7) / 8;
  // This must equal the number of `entry` calls below, because the offsets of the sample depths
  // and of the pixels are counted from it.
  const std::uint32_t entries = 9;
  // The depths follow the 8-byte file header, the 2-byte count, nine entries of 12 and the 4-byte
  // link, at 122. The pixels come after them, at 124 for one sample and at 130 for four.
  const std::uint32_t bits_at = 8 + 2 + entries * 12 + 4;
  const std::uint32_t data_at = bits_at + 2u * samples;
  std::string b = "II*";
  // The zero is pushed on its own because a literal would be cut at it. With "*" it makes the
  // 16-bit number 42 that marks a TIFF.
  b.push_back('\0');
  put_le32(b, 8);
  put_le16(b, entries);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put_le16(b, tag), put_le16(b, type), put_le32(b, count);
    // An entry has four bytes for its value. A 16-bit value (type 3) sits in the first two and the
    // rest is padding; what does not fit is replaced by the offset where it is stored.
    if (type == 3 && count <= 2) put_le16(b, value), put_le16(b, 0);
    else put_le32(b, value);
  };
  // The entries go in rising order of their tags, as TIFF asks, so a new one belongs in its
  // numeric place.
  entry(256, 3, 1, 2);
  entry(257, 3, 1, 2);
  // Four depths of two bytes do not fit in the entry, so it points to `bits_at`. A single depth is
  // stored in the entry itself.
  if (samples > 2) entry(258, 3, samples, bits_at);
  else entry(258, 3, samples, bits);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, photometric);
  entry(273, 4, 1, data_at);
  entry(277, 3, 1, samples);
  // Both rows are in one strip, so one offset and one byte count describe all the data.
  entry(278, 3, 1, 2);
  entry(279, 4, 1, row * 2);
  put_le32(b, 0);
  // The depths are written even when the entry already holds the only one, because `data_at`
  // counts their bytes either way.
  for (int i = 0; i < samples; ++i) put_le16(b, bits);
  return b + std::string(row * 2, '\x40');
}

// A DDS of 4x4 pixels whose pixel format names a DX10 header with `dxgi`.
std::string dx10_dds(std::uint32_t dxgi, std::size_t data_bytes) {
  // The base is made with no data, since the extra header has to come between it and the pixels.
  std::string b = dds(0x4, "DX10", 0, 0, 0, 0, 0, 0);
  // Five fields of 4 bytes: the format, the dimension (3 for a flat texture), flags, an array of
  // one, and more flags.
  put_le32(b, dxgi), put_le32(b, 3), put_le32(b, 0), put_le32(b, 1), put_le32(b, 0);
  return b + std::string(data_bytes, '\x55');
}

// An icon of a 2x2 bitmap entry and then a 5x3 PNG entry.
std::string two_entry_icon() {
  // The small bitmap is 64 bytes: a 40-byte header stating twice its height of 2, then 16 of
  // colour and 8 of mask.
  std::string small;
  put_le32(small, 40), put_le32(small, 2), put_le32(small, 4);
  put_le16(small, 1), put_le16(small, 32);
  small += std::string(24, '\0') + std::string(2 * 2 * 4 + 2 * 4, '\x7f');
  const std::string large = png_bytes(5, 3, 8, 6, "");
  std::string b;
  put_le16(b, 0), put_le16(b, 1), put_le16(b, 2);
  auto entry = [&](std::uint8_t side, std::size_t size, std::size_t offset) {
    b.push_back(static_cast<char>(side)), b.push_back(static_cast<char>(side));
    b += std::string(2, '\0');
    put_le16(b, 1), put_le16(b, 32);
    put_le32(b, static_cast<std::uint32_t>(size)), put_le32(b, static_cast<std::uint32_t>(offset));
  };
  // The directory takes 6 + 2 * 16 = 38 bytes, so the bitmap starts at 38 and the PNG at 102. The
  // larger picture comes second, and the table expects its 5x3: a reader that took the first entry
  // would show 2x2.
  entry(2, small.size(), 6 + 32);
  entry(5, large.size(), 6 + 32 + small.size());
  return b + small + large;
}

std::string jpeg_bytes(J_COLOR_SPACE space, int components) {
  const auto bytes = testing::plain_jpeg(space, components);
  return std::string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------- the table

using Maker = std::function<fs::path(const fs::path& folder)>;

// Nothing runs until the returned function is called, on another thread and after this call has
// ended, so the name and the arguments are captured by value. The folder is not used, as
// media_fixture returns the path.
Maker ffmpeg_still(const std::string& name, std::vector<std::string> output_args) {
  return [name, output_args](const fs::path&) {
    // The output arguments are added after the input, so ffmpeg applies a -pix_fmt to the picture
    // it writes and not to the source.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=6x4:rate=1:duration=1", "-frames:v", "1"};
    args.insert(args.end(), output_args.begin(), output_args.end());
    return testing::media_fixture("shape_" + name, args);
  };
}

// A picture of half-transparent colour.
Maker translucent(const std::string& name, std::vector<std::string> output_args) {
  return [name, output_args](const fs::path&) {
    // The format=rgba filter keeps the half alpha on its way to the encoder; without an alpha
    // channel these cases would test the same as the opaque ones.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=red@0.5:size=6x4,format=rgba", "-frames:v", "1"};
    args.insert(args.end(), output_args.begin(), output_args.end());
    return testing::media_fixture("shape_" + name, args);
  };
}

// The cases share one folder and are made several at a time, so their names must differ or two
// threads would write the same file.
Maker written(const std::string& name, std::function<std::string()> bytes) {
  return [name, bytes](const fs::path& folder) {
    const fs::path path = folder / name;
    const std::string b = bytes();
    // The size is passed because the bytes hold zeros. The temporary stream closes with the
    // statement, so the file is complete when its path is returned.
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    return path;
  };
}

// What the image information shows of a picture, and the bytes a pixel its decoders give it.
struct ShapeCase {
  std::string name;
  Maker make;
  std::string pix_fmt;
  // Bits a sample, not a pixel: 8 for "rgba" and 16 for "rgba64le".
  std::uint32_t bits;
  std::uint32_t width, height;
  // This can be more than `pix_fmt` needs. A grey TIFF shows as "gray8" and still takes 4 bytes a
  // pixel, so the two are stated apart.
  std::uint32_t bytes_per_pixel;
};

std::vector<ShapeCase> shape_cases() {
  auto pix = [](const std::string& fmt) { return std::vector<std::string>{"-pix_fmt", fmt}; };
  // The format asked of ffmpeg is often not the one shown. Samples under 8 bits show as 8, a
  // palette shows as the colours it stands for, and a big-endian source shows with the "le" name.
  // A tRNS adds an alpha sample where its length fits the colour type: RGB needs 6 bytes, so the
  // case with 2 stays "rgb24" at 3 bytes a pixel.
  return {
      {"PNG RGB", ffmpeg_still("rgb.png", pix("rgb24")), "rgb24", 8, 6, 4, 3},
      {"PNG RGBA", ffmpeg_still("rgba.png", pix("rgba")), "rgba", 8, 6, 4, 4},
      {"PNG 16-bit RGB", ffmpeg_still("rgb48.png", pix("rgb48be")), "rgb48le", 16, 6, 4, 6},
      {"PNG 16-bit RGBA", ffmpeg_still("rgba64.png", pix("rgba64be")), "rgba64le", 16, 6, 4, 8},
      {"PNG grey", ffmpeg_still("gray.png", pix("gray")), "gray8", 8, 6, 4, 1},
      {"PNG 16-bit grey", ffmpeg_still("gray16.png", pix("gray16be")), "gray16le", 16, 6, 4, 2},
      {"PNG grey and alpha", ffmpeg_still("ya8.png", pix("ya8")), "graya8", 8, 6, 4, 2},
      {"PNG 16-bit grey and alpha", ffmpeg_still("ya16.png", pix("ya16be")), "graya16le", 16, 6, 4, 4},
      {"PNG 1-bit grey", ffmpeg_still("mono.png", pix("monob")), "gray8", 8, 6, 4, 1},
      {"PNG palette", ffmpeg_still("pal8.png", pix("pal8")), "rgb24", 8, 6, 4, 3},
      {"PNG 2-bit palette", written("pal2.png", [] { return png_bytes(3, 2, 2, 3, palette_chunk()); }), "rgb24", 8, 3,
       2, 3},
      {"PNG palette with tRNS",
       written("pal_trns.png",
               [] { return png_bytes(3, 2, 8, 3, palette_chunk() + png_chunk("tRNS", std::string(1, '\0'))); }),
       "rgba", 8, 3, 2, 4},
      {"PNG grey with tRNS",
       written("gray_trns.png", [] { return png_bytes(3, 2, 8, 0, png_chunk("tRNS", std::string(2, '\0'))); }),
       "graya8", 8, 3, 2, 2},
      {"PNG 16-bit RGB with tRNS",
       written("rgb16_trns.png", [] { return png_bytes(3, 2, 16, 2, png_chunk("tRNS", std::string(6, '\0'))); }),
       "rgba64le", 16, 3, 2, 8},
      {"PNG with a tRNS of the wrong length",
       written("rgb_bad_trns.png", [] { return png_bytes(3, 2, 8, 2, png_chunk("tRNS", std::string(2, '\0'))); }),
       "rgb24", 8, 3, 2, 3},
      {"JPEG YCbCr", ffmpeg_still("yuv.jpg", pix("yuvj420p")), "rgb24", 8, 6, 4, 3},
      {"JPEG grey", written("grey.jpg", [] { return jpeg_bytes(JCS_GRAYSCALE, 1); }), "gray8", 8, 64, 48, 1},
      {"JPEG with stray bytes before a marker",
       written("stray.jpg", [] { return jpeg_bytes(JCS_GRAYSCALE, 1).insert(20, "\x01\x02\x03"); }), "gray8", 8, 64, 48,
       1},
      {"JPEG CMYK", written("cmyk.jpg", [] { return jpeg_bytes(JCS_CMYK, 4); }), "rgb24", 8, 64, 48, 3},
      {"WebP lossy", ffmpeg_still("lossy.webp", {"-c:v", "libwebp"}), "rgb24", 8, 6, 4, 3},
      {"WebP lossy with alpha", translucent("lossy_alpha.webp", {"-c:v", "libwebp", "-pix_fmt", "yuva420p"}), "rgba", 8,
       6, 4, 4},
      {"WebP lossless", ffmpeg_still("lossless.webp", {"-c:v", "libwebp", "-lossless", "1"}), "rgb24", 8, 6, 4, 3},
      {"WebP lossless with alpha", translucent("lossless_alpha.webp", {"-c:v", "libwebp", "-lossless", "1"}), "rgba", 8,
       6, 4, 4},
      {"WebP animated",
       [](const fs::path&) {
         // ffmpeg_still stops after one frame, so the animations call media_fixture themselves:
         // one second at 5 frames a second gives five. Without alpha the picture shows as "rgb24",
         // yet its decoders give 4 bytes a pixel.
         return testing::media_fixture("shape_anim.webp", {"-f", "lavfi", "-i", "testsrc=size=16x12:rate=5:duration=1",
                                                           "-c:v", "libwebp_anim", "-loop", "0"});
       },
       "rgb24", 8, 16, 12, 4},
      {"WebP animated with alpha",
       [](const fs::path&) {
         // The source has no alpha of its own. format=rgba adds the channel, and aa=0.5 then
         // halves it so that it is not opaque.
         return testing::media_fixture(
             "shape_anim_alpha.webp",
             {"-f", "lavfi", "-i", "testsrc=size=16x12:rate=5:duration=1,format=rgba,colorchannelmixer=aa=0.5", "-c:v",
              "libwebp_anim", "-loop", "0", "-pix_fmt", "yuva420p"});
       },
       "rgba", 8, 16, 12, 4},
      {"GIF", ffmpeg_still("still.gif", {}), "rgba", 8, 6, 4, 4},
      {"BMP 1-bit", ffmpeg_still("mono.bmp", pix("monob")), "rgb24", 8, 6, 4, 3},
      {"BMP 4-bit", ffmpeg_still("nibble.bmp", pix("rgb4_byte")), "rgb24", 8, 6, 4, 3},
      {"BMP 8-bit", ffmpeg_still("pal8.bmp", pix("pal8")), "rgb24", 8, 6, 4, 3},
      {"BMP 16-bit", ffmpeg_still("rgb555.bmp", pix("rgb555le")), "rgb24", 8, 6, 4, 3},
      {"BMP 24-bit", ffmpeg_still("bgr24.bmp", pix("bgr24")), "rgb24", 8, 6, 4, 3},
      {"BMP 32-bit", ffmpeg_still("bgra.bmp", pix("bgra")), "rgba", 8, 6, 4, 4},
      {"BMP 32-bit bit fields", written("fields.bmp", [] { return bitfield_bmp(40, 0); }), "rgb24", 8, 2, 2, 4},
      {"BMP 32-bit bit fields with alpha", written("fields_alpha.bmp", [] { return bitfield_bmp(108, 0xff000000); }),
       "rgba", 8, 2, 2, 4},
      {"BMP 32-bit bit fields without alpha", written("fields_v5.bmp", [] { return bitfield_bmp(124, 0); }), "rgb24", 8,
       2, 2, 4},
      {"BMP 8-bit without a palette", written("grey.bmp", grey_bmp), "gray8", 8, 4, 2, 3},
      {"BMP 8-bit run-length", written("rle8.bmp", [] { return rle_bmp(8); }), "rgb24", 8, 4, 2, 3},
      {"BMP 4-bit run-length", written("rle4.bmp", [] { return rle_bmp(4); }), "rgb24", 8, 4, 2, 3},
      {"TGA 24-bit", ffmpeg_still("bgr24.tga", {"-pix_fmt", "bgr24", "-rle", "0"}), "rgb24", 8, 6, 4, 3},
      {"TGA 24-bit run-length", ffmpeg_still("bgr24_rle.tga", pix("bgr24")), "rgb24", 8, 6, 4, 3},
      {"TGA 32-bit", ffmpeg_still("bgra.tga", pix("bgra")), "rgba", 8, 6, 4, 4},
      {"TGA 16-bit", ffmpeg_still("rgb555.tga", pix("rgb555le")), "rgb24", 8, 6, 4, 3},
      {"TGA grey", ffmpeg_still("gray.tga", pix("gray")), "gray8", 8, 6, 4, 1},
      {"TGA palette", ffmpeg_still("pal8.tga", pix("pal8")), "rgb24", 8, 6, 4, 3},
      {"PBM text (P1)", written("text.pbm", [] { return std::string("P1\n3 2\n1 0 1\n0 1 0\n"); }), "gray8", 8, 3, 2,
       3},
      {"PGM text (P2)", written("text.pgm", [] { return std::string("P2\n3 2\n255\n1 2 3\n4 5 6\n"); }), "gray8", 8, 3,
       2, 1},
      {"PPM text (P3)", written("text.ppm", [] { return std::string("P3\n1 2\n255\n1 2 3\n4 5 6\n"); }), "rgb24", 8, 1,
       2, 3},
      {"PBM (P4)", ffmpeg_still("bits.pbm", {}), "gray8", 8, 6, 4, 3},
      {"PGM (P5)", ffmpeg_still("gray.pgm", {}), "gray8", 8, 6, 4, 1},
      {"PGM 16-bit (P5)", ffmpeg_still("gray16.pgm", pix("gray16be")), "gray16le", 16, 6, 4, 2},
      {"PPM (P6)", ffmpeg_still("rgb.ppm", {}), "rgb24", 8, 6, 4, 3},
      {"PPM 16-bit (P6)", ffmpeg_still("rgb48.ppm", pix("rgb48be")), "rgb48le", 16, 6, 4, 6},
      {"PAM RGB", ffmpeg_still("rgb.pam", pix("rgb24")), "rgb24", 8, 6, 4, 3},
      {"PAM RGBA", ffmpeg_still("rgba.pam", pix("rgba")), "rgba", 8, 6, 4, 4},
      {"PAM 16-bit RGBA", ffmpeg_still("rgba64.pam", pix("rgba64be")), "rgba64le", 16, 6, 4, 8},
      {"PAM grey", ffmpeg_still("gray.pam", pix("gray")), "gray8", 8, 6, 4, 1},
      {"PAM grey and alpha", ffmpeg_still("ya8.pam", pix("ya8")), "graya8", 8, 6, 4, 2},
      {"PAM black and white", ffmpeg_still("mono.pam", pix("monob")), "gray8", 8, 6, 4, 1},
      {"TIFF RGB", ffmpeg_still("rgb.tiff", pix("rgb24")), "rgb24", 8, 6, 4, 4},
      {"TIFF RGBA", ffmpeg_still("rgba.tiff", pix("rgba")), "rgba", 8, 6, 4, 4},
      {"TIFF 16-bit RGB", ffmpeg_still("rgb48.tiff", pix("rgb48le")), "rgb48le", 16, 6, 4, 6},
      {"TIFF 16-bit RGBA", ffmpeg_still("rgba64.tiff", pix("rgba64le")), "rgba64le", 16, 6, 4, 8},
      {"TIFF grey", ffmpeg_still("gray.tiff", pix("gray")), "gray8", 8, 6, 4, 4},
      {"TIFF 16-bit grey", ffmpeg_still("gray16.tiff", pix("gray16le")), "gray16le", 16, 6, 4, 4},
      {"TIFF grey and alpha", ffmpeg_still("ya8.tiff", pix("ya8")), "graya8", 8, 6, 4, 4},
      {"TIFF black and white", ffmpeg_still("mono.tiff", pix("monob")), "gray8", 8, 6, 4, 4},
      {"TIFF palette", ffmpeg_still("pal8.tiff", pix("pal8")), "rgb24", 8, 6, 4, 4},
      {"TIFF YCbCr", ffmpeg_still("yuv.tiff", pix("yuv420p")), "rgb24", 8, 6, 4, 4},
      {"TIFF 4-bit grey", written("grey4.tiff", [] { return tiff_bytes(4, 1, 1); }), "rgb24", 8, 2, 2, 4},
      {"TIFF CMYK", written("cmyk.tiff", [] { return tiff_bytes(8, 4, 5); }), "rgb24", 8, 2, 2, 4},
      {"OpenEXR RGB", ffmpeg_still("rgb.exr", pix("gbrpf32le")), "rgbf32le", 32, 6, 4, 16},
      {"OpenEXR RGBA", ffmpeg_still("rgba.exr", pix("gbrapf32le")), "rgbaf32le", 32, 6, 4, 16},
      {"OpenEXR grey", ffmpeg_still("gray.exr", pix("grayf32le")), "rgbf32le", 32, 6, 4, 16},
      {"OpenEXR half", ffmpeg_still("half.exr", {"-pix_fmt", "gbrpf32le", "-format", "1"}), "rgbf32le", 32, 6, 4, 16},
      {"ICO of a PNG", written("png.ico", [] { return icon(png_bytes(3, 2, 8, 2, ""), 3); }), "rgba", 8, 3, 2, 4},
      {"ICO of a bitmap", written("bitmap.ico", [] { return icon(icon_bitmap(4), 4); }), "rgba", 8, 4, 4, 4},
      {"ICO of two entries", written("two.ico", two_entry_icon), "rgba", 8, 5, 3, 4},
      {"ICO made by ffmpeg", ffmpeg_still("made.ico", {"-c:v", "bmp", "-pix_fmt", "bgra"}), "rgba", 8, 6, 4, 4},
      {"DDS DXT1", written("dxt1.dds", [] { return dds(0x4, "DXT1", 0, 0, 0, 0, 0, 8); }), "rgba", 8, 4, 4, 4},
      {"DDS DXT5", written("dxt5.dds", [] { return dds(0x4, "DXT5", 0, 0, 0, 0, 0, 16); }), "rgba", 8, 4, 4, 4},
      {"DDS BGRA", written("bgra.dds", [] { return dds(0x41, "", 32, 0xff0000, 0xff00, 0xff, 0xff000000, 64); }),
       "rgba", 8, 4, 4, 4},
      {"DDS BGR", written("bgr.dds", [] { return dds(0x40, "", 24, 0xff0000, 0xff00, 0xff, 0, 48); }), "rgb24", 8, 4, 4,
       4},
      {"DDS grey", written("grey.dds", [] { return dds(0x20000, "", 8, 0xff, 0, 0, 0, 16); }), "gray8", 8, 4, 4, 4},
      {"DDS grey and alpha", written("ya.dds", [] { return dds(0x20001, "", 16, 0xff, 0, 0, 0xff00, 32); }), "graya8",
       8, 4, 4, 4},
      {"DDS RGB 565", written("565.dds", [] { return dds(0x40, "", 16, 0xf800, 0x7e0, 0x1f, 0, 32); }), "rgb24", 8, 4,
       4, 4},
      {"DDS BC4", written("bc4.dds", [] { return dds(0x4, "ATI1", 0, 0, 0, 0, 0, 8); }), "rgba", 8, 4, 4, 4},
      {"DDS YUY2", written("yuy2.dds", [] { return dds(0x4, "YUY2", 0, 0, 0, 0, 0, 32); }), "rgb24", 8, 4, 4, 4},
      {"DDS DX10 RGBA", written("dx10_rgba.dds", [] { return dx10_dds(28, 64); }), "rgba", 8, 4, 4, 4},
      {"DDS DX10 16-bit RGBA", written("dx10_rgba64.dds", [] { return dx10_dds(11, 128); }), "rgba64le", 16, 4, 4, 8},
      {"DDS DX10 B5G6R5", written("dx10_565.dds", [] { return dx10_dds(85, 32); }), "rgb24", 8, 4, 4, 4},
      {"QOI RGB", ffmpeg_still("rgb.qoi", pix("rgb24")), "rgb24", 8, 6, 4, 3},
      {"QOI RGBA", ffmpeg_still("rgba.qoi", pix("rgba")), "rgba", 8, 6, 4, 4},
      {"farbfeld", written("still.ff", farbfeld), "rgba64le", 16, 3, 2, 8},
      {"Radiance HDR", written("light.hdr", radiance), "rgbf32le", 32, 3, 2, 12},
  };
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The samples a pixel format the image information names holds.
StillShape shape_named(const std::string& pix_fmt) {
  // The values are samples a pixel and bits a sample. A new format in the cases needs an entry
  // here as well.
  static const std::map<std::string, StillShape> kShapes = {
      {"gray8", {1, 8}},     {"graya8", {2, 8}},     {"rgb24", {3, 8}},    {"rgba", {4, 8}},
      {"gray16le", {1, 16}}, {"graya16le", {2, 16}}, {"rgb48le", {3, 16}}, {"rgba64le", {4, 16}},
      {"rgbf32le", {3, 32}}, {"rgbaf32le", {4, 32}},
  };
  const auto it = kShapes.find(pix_fmt);
  // A name outside the table gives zeros, which match no real shape, so the test fails on it
  // instead of passing it by.
  return it == kShapes.end() ? StillShape{0, 0} : it->second;
}

// Each case's picture, made four at a time: most are an ffmpeg run, whose start is most of its cost.
std::vector<fs::path> made_pictures(const std::vector<ShapeCase>& cases, const fs::path& folder) {
  constexpr std::size_t kAtOnce = 4;
  std::vector<fs::path> paths;
  for (std::size_t first = 0; first < cases.size(); first += kAtOnce) {
    std::vector<std::future<fs::path>> batch;
    // The minimum keeps the last batch inside the list when the number of cases is not a multiple
    // of four.
    for (std::size_t i = first; i < std::min(first + kAtOnce, cases.size()); ++i)
      batch.push_back(std::async(std::launch::async, cases[i].make, folder));
    // The results are taken in the order they were started, whichever finishes first, so paths[i]
    // belongs to cases[i]. get() also waits, so the next batch starts when this one is done, and
    // it rethrows an exception from the maker here.
    for (auto& made : batch) paths.push_back(made.get());
  }
  return paths;
}

TEST(StillShape, TheImageInformationShowsTheShapeTheHeaderReads) {
  testing::TempDir dir;
  const std::vector<ShapeCase> cases = shape_cases();
  const std::vector<fs::path> paths = made_pictures(cases, dir.path());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ShapeCase& c = cases[i];
    const fs::path& path = paths[i];
    SCOPED_TRACE(c.name);
    // A maker that came back with no path stops the test here, before the readers are given it.
    ASSERT_FALSE(path.empty());
    auto info = read_image_info(path.string());
    ASSERT_TRUE(info.ok()) << info.error();
    const ipc::MediaStreamInfo& shown = info->streams.at(0);
    EXPECT_EQ(shown.pix_fmt, c.pix_fmt);
    EXPECT_EQ(shown.bit_depth, c.bits);
    EXPECT_EQ(shown.width, c.width);
    EXPECT_EQ(shown.height, c.height);

    // The file is opened again for the header reader alone, so its answer is got apart from the
    // one the image information gave.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(file);
    const auto format = still_format_of_file(file.get(), path.string());
    ASSERT_TRUE(format);
    const auto header = read_still_header(file.get(), *format);
    ASSERT_TRUE(header);
    // The header is held against what was shown, not against the table, so a mismatch here means
    // the two readers disagree with each other.
    EXPECT_EQ(header->width, shown.width);
    EXPECT_EQ(header->height, shown.height);
    // The shown name is turned into samples and bits to make it comparable with the header's
    // shape. For "graya16le" that is 2 samples of 16 bits.
    const StillShape named = shape_named(shown.pix_fmt.value_or(""));
    EXPECT_EQ(header->shape.channels, named.channels) << "the header reads another layout than is shown";
    EXPECT_EQ(header->shape.bits, named.bits);
    EXPECT_EQ(header->shape.bits, shown.bit_depth);
    // The number comes from the table, as it can't be worked out from the shape: a grey TIFF has
    // one 8-bit sample but 4 decoded bytes.
    EXPECT_EQ(header->bytes_per_pixel, c.bytes_per_pixel) << "the decoders' bytes a pixel";
  }
}

}  // namespace
}  // namespace nolu::media::still_shape
