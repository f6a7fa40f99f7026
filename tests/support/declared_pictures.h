// Tiny files whose header alone claims a picture far past the decoders' limit (no pixel
// data follows), one or more of each still format, for the tests that a size is refused
// from the header before any decoder sees the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nolu::testing {

struct DeclaredPicture {
  std::string name;  // the file's name, whose extension names the format
  std::string bytes;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bytes_per_pixel;  // as the decoders give the picture

  std::string size_text() const { return std::to_string(width) + "x" + std::to_string(height); }
  std::filesystem::path write_into(const std::filesystem::path& folder) const {
    const std::filesystem::path path = folder / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

namespace declared {

inline void le16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void le32(std::string& out, std::uint32_t v) {
  le16(out, v & 0xFFFF);
  le16(out, v >> 16);
}
inline void be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A TIFF of one directory: width, height, bits per sample (a list of `samples` values at
// the end of the file) and samples per pixel.
inline std::string tiff(std::uint32_t side, std::uint16_t bits, std::uint16_t samples) {
  std::string b = "II*";
  b.push_back('\0');
  le32(b, 8);
  le16(b, 4);
  const std::uint32_t list_at = 8 + 2 + 4 * 12 + 4;
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    le16(b, tag), le16(b, type), le32(b, count);
    if (type == 3 && count <= 2) le16(b, value), le16(b, 0);
    else le32(b, value);
  };
  entry(256, 4, 1, side);
  entry(257, 4, 1, side);
  if (samples > 2) entry(258, 3, samples, list_at);
  else entry(258, 3, samples, bits);
  entry(277, 3, 1, samples);
  le32(b, 0);
  for (int i = 0; i < samples; ++i) le16(b, bits);
  return b;
}

inline std::string png_ihdr(std::uint32_t side, std::uint8_t depth, std::uint8_t colour) {
  std::string b = "\x89PNG\r\n\x1a\n";
  be32(b, 13);
  b += "IHDR";
  be32(b, side);
  be32(b, side);
  for (std::uint8_t v : {depth, colour, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
    b.push_back(static_cast<char>(v));
  be32(b, 0);  // the CRC: nothing reads this far without decoding
  return b;
}

inline std::string bitmap_info(std::int32_t width, std::int32_t height, std::uint16_t bits) {
  std::string b;
  le32(b, 40);
  le32(b, static_cast<std::uint32_t>(width));
  le32(b, static_cast<std::uint32_t>(height));
  le16(b, 1);
  le16(b, bits);
  b += std::string(24, '\0');
  return b;
}

inline std::string bmp(std::int32_t width, std::int32_t height, std::uint16_t bits) {
  std::string b = "BM";
  le32(b, 54);
  le32(b, 0);
  le32(b, 54);
  return b + bitmap_info(width, height, bits);
}

// An icon whose first entry is a small bitmap and whose second is `body`.
inline std::string ico(const std::string& body) {
  const std::string small = bitmap_info(16, 32, 32) + std::string(16 * 16 * 4 + 64, '\0');
  std::string b;
  le16(b, 0), le16(b, 1), le16(b, 2);
  auto entry = [&](std::uint8_t side, std::uint32_t size, std::uint32_t offset) {
    b.push_back(static_cast<char>(side)), b.push_back(static_cast<char>(side));
    b += std::string(2, '\0');
    le16(b, 1), le16(b, 32), le32(b, size), le32(b, offset);
  };
  entry(16, static_cast<std::uint32_t>(small.size()), 6 + 2 * 16);
  entry(0, static_cast<std::uint32_t>(body.size()), static_cast<std::uint32_t>(6 + 2 * 16 + small.size()));
  return b + small + body;
}

// An icon of `bodies`, one directory entry each (a side of 0 stands for 256 and more).
inline std::string ico_of(const std::vector<std::string>& bodies, const std::vector<std::uint32_t>& sides) {
  std::string b;
  le16(b, 0), le16(b, 1), le16(b, static_cast<std::uint32_t>(bodies.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const char side = static_cast<char>(sides[i] >= 256 ? 0 : sides[i]);
    b.push_back(side), b.push_back(side);
    b += std::string(2, '\0');
    le16(b, 1), le16(b, 32), le32(b, static_cast<std::uint32_t>(bodies[i].size())), le32(b, offset);
    offset += static_cast<std::uint32_t>(bodies[i].size());
  }
  for (const std::string& body : bodies) b += body;
  return b;
}

// An icon of `count` PNG entries whose headers each claim side x side RGB: some 45 bytes an
// entry, and every entry decoded at once would take count * side * side * 3 bytes.
inline std::string ico_of_claimed_pngs(std::size_t count, std::uint32_t side) {
  std::string entry = png_ihdr(side, 8, 2);
  be32(entry, 0), entry += "IEND", be32(entry, 0xAE426082);
  return ico_of(std::vector<std::string>(count, entry), std::vector<std::uint32_t>(count, side));
}

// A real icon of 32-bit bitmap entries of `sides`, each filled with a colour of its own and
// followed by its (empty) mask, as icon editors write them.
inline std::string ico_of_bitmaps(const std::vector<std::uint32_t>& sides) {
  std::vector<std::string> bodies;
  for (std::uint32_t side : sides) {
    std::string body = bitmap_info(static_cast<std::int32_t>(side), static_cast<std::int32_t>(2 * side), 32);
    for (std::uint32_t i = 0; i < side * side; ++i)
      for (std::uint8_t v : {std::uint8_t(side), std::uint8_t(255 - side), std::uint8_t(i), std::uint8_t(255)})
        body.push_back(static_cast<char>(v));
    body += std::string(((side + 31) / 32) * 4 * side, '\0');
    bodies.push_back(std::move(body));
  }
  return ico_of(bodies, sides);
}

// A run-length coded 8-bit BMP of side x side whose codes end at once (the rest of the
// picture is left at the first colour, as the format allows): 1,080 bytes.
inline std::string run_length_bmp(std::uint32_t side) {
  constexpr std::uint32_t kPixelsAt = 14 + 40 + 256 * 4;
  std::string b = "BM";
  le32(b, kPixelsAt + 2), le32(b, 0), le32(b, kPixelsAt);
  le32(b, 40), le32(b, side), le32(b, side), le16(b, 1), le16(b, 8);
  le32(b, 1);  // BI_RLE8
  le32(b, 2), le32(b, 2835), le32(b, 2835), le32(b, 256), le32(b, 0);
  for (std::uint32_t i = 0; i < 256; ++i) le32(b, i * 0x010101u);
  b.push_back('\0'), b.push_back('\1');  // end of the picture
  return b;
}

// A run-length coded 24-bit TGA of side x side, every packet a run of 128 pixels of one
// colour: 4 bytes for 128 pixels.
inline std::string run_length_tga(std::uint32_t side) {
  std::string b = std::string("\0\0\x0a", 3) + std::string(9, '\0');
  le16(b, side), le16(b, side);
  b.push_back(24), b.push_back(0x20);
  const std::uint64_t packets = (std::uint64_t{side} * side + 127) / 128;
  b.reserve(b.size() + packets * 4);
  for (std::uint64_t i = 0; i < packets; ++i) b += std::string("\xff\x40\x80\xc0", 4);
  return b;
}

inline std::string openexr(std::uint32_t side) {
  std::string b = "\x76\x2f\x31\x01";
  le32(b, 2);
  b += std::string("compression\0compression\0", 24);
  le32(b, 1);
  b.push_back('\0');
  b += std::string("dataWindow\0box2i\0", 17);
  le32(b, 16);
  le32(b, 0), le32(b, 0), le32(b, side - 1), le32(b, side - 1);
  b.push_back('\0');
  return b;
}

inline std::string tga(std::uint32_t side) {
  std::string b = std::string("\0\0\x02", 3) + std::string(9, '\0');
  le16(b, side), le16(b, side);
  b.push_back(24), b.push_back(0);
  return b;
}

inline std::string dds(std::uint32_t side) {
  std::string b = "DDS ";
  le32(b, 124), le32(b, 0x1007), le32(b, side), le32(b, side);
  return b + std::string(128 - b.size(), '\0');
}

}  // namespace declared

// One of each layout; every one is past the 512 MiB limit in the bytes its decoders give
// it, some only because of those bytes (a pixel count alone would pass them).
inline std::vector<DeclaredPicture> declared_pictures() {
  using namespace declared;
  return {
      {"rgb8.tiff", tiff(12000, 8, 3), 12000, 12000, 4},
      {"rgba16.tif", tiff(9000, 16, 4), 9000, 9000, 8},
      {"float.exr", openexr(11520), 11520, 11520, 16},
      {"wide.bmp", bmp(14000, 14000, 24), 14000, 14000, 3},
      {"top_down.bmp", bmp(12000, -12000, 32), 12000, 12000, 4},
      {"screen.tga", tga(20000), 20000, 20000, 3},
      {"png_entry.ico", ico(png_ihdr(9000, 16, 6)), 9000, 9000, 8},
      {"bmp_entry.ico", ico(bitmap_info(12000, 24000, 32)), 12000, 12000, 4},
      {"ppm.ppm", "P6\n# made by a test\n20000 20000\n255\n", 20000, 20000, 3},
      {"pam.pam", "P7\nWIDTH 12000\nHEIGHT 12000\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 12000, 12000,
       8},
      {"surface.dds", dds(20000), 20000, 20000, 4},
      {"light.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8000 +X 9000\n", 9000, 8000, 12},
  };
}

}  // namespace nolu::testing
