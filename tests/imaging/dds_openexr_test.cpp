// DDS files are put together byte by byte here, OpenEXR files written with the OpenEXR
// library: ffmpeg writes neither in the forms these tests need.
#include <ImfRgbaFile.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "imaging/decode.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Stores the value lowest byte first over bytes already in the vector, which it never grows, so
// the caller must have sized it to at least at + 4. For example 124 at offset 4 becomes 7c 00 00
// 00.
void put32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Filled by position in the tests, so the order of the fields matters; masks left off the end stay
// 0. A fourcc that is not empty needs at least four characters, since dds copies exactly four.
struct DdsFormat {
  std::uint32_t flags = 0;
  std::string fourcc;
  std::uint32_t bits = 0, r = 0, g = 0, b = 0, a = 0;
};

constexpr std::uint32_t kFourCcFlag = 0x4, kRgbFlag = 0x40, kAlphaFlag = 0x1, kLuminanceFlag = 0x20000;

// Joins the header, the extra DX10 header when dxgi is given, and the samples. Nothing is checked
// against the declared size, which lets the refusal tests promise more than they supply. A caller
// passing dxgi must also set the fourcc to "DX10", as this does not do it.
Bytes dds(std::uint32_t width, std::uint32_t height, const DdsFormat& format, const Bytes& samples,
          std::optional<std::uint32_t> dxgi = std::nullopt) {
  // The four magic bytes and the 124-byte header. The offsets below count from the start of the
  // file, magic included, and fields not written stay 0.
  Bytes out(128, 0);
  std::memcpy(out.data(), "DDS ", 4);
  put32(out, 4, 124);
  put32(out, 8, 0x1007);  // caps, height, width, pixel format
  put32(out, 12, height);
  put32(out, 16, width);
  put32(out, 76, 32);
  put32(out, 80, format.flags);
  if (!format.fourcc.empty()) std::memcpy(out.data() + 84, format.fourcc.data(), 4);
  put32(out, 88, format.bits);
  put32(out, 92, format.r);
  put32(out, 96, format.g);
  put32(out, 100, format.b);
  put32(out, 104, format.a);
  put32(out, 108, 0x1000);
  if (dxgi) {
    // This block has to sit between the header and the samples, so offsets in it start again from
    // 0.
    Bytes extra(20, 0);
    put32(extra, 0, *dxgi);
    put32(extra, 4, 3);  // a 2D texture
    put32(extra, 12, 1);
    out.insert(out.end(), extra.begin(), extra.end());
  }
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

// A BC1 colour block of two RGB565 end points and sixteen 2-bit indices, pixel 0 lowest.
Bytes colour_block(std::uint16_t c0, std::uint16_t c1, std::uint32_t indices) {
  Bytes out(8);
  // Both end points are stored low byte first, so 0xf800 becomes 00 f8. Their order matters to
  // DXT1: c0 above c1 gives four opaque colours, otherwise three and a transparent one.
  out[0] = c0 & 0xff, out[1] = c0 >> 8, out[2] = c1 & 0xff, out[3] = c1 >> 8;
  put32(out, 4, indices);
  return out;
}

// Puts an alpha block before its colour block, or one block after another. The left side is taken
// by value, so the caller's blocks stay unchanged and can be used again.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// As numbers red (63488) is above blue (31), so red as c0 picks DXT1's four-colour mode and blue
// as c0 the three-colour one.
constexpr std::uint16_t kRed565 = 0xf800, kBlue565 = 0x001f;

Rgba8 at(const Picture& p, std::uint32_t x, std::uint32_t y) { return pixel_rgba8(p, x, y); }

TEST(Dds, BlockCompressedTexturesDecode) {
  // Indices: pixel 0 takes c0, pixel 1 c1, pixel 2 the first mix, pixel 3 the second; the rest c0.
  const std::uint32_t indices = 0b11'10'01'00;
  {
    SCOPED_TRACE("DXT1, four colours");
    auto p =
        decode_picture(dds(4, 4, {kFourCcFlag, "DXT1"}, colour_block(kRed565, kBlue565, indices)), ImageFormat::Dds);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->type, ColorType::Rgba8);
    EXPECT_EQ(at(*p, 0, 0), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(at(*p, 1, 0), (Rgba8{0, 0, 255, 255}));
    // Index 2 is two parts c0 to one part c1: red 2 * 255 / 3 = 170, blue 255 / 3 = 85. Index 3
    // swaps the weights.
    EXPECT_EQ(at(*p, 2, 0), (Rgba8{170, 0, 85, 255}));
    EXPECT_EQ(at(*p, 3, 0), (Rgba8{85, 0, 170, 255}));
    // The last pixel of the block reads the top two index bits, which are 0, so it takes c0.
    EXPECT_EQ(at(*p, 3, 3), (Rgba8{255, 0, 0, 255}));
  }
  {
    // The same indices with the end points swapped: c0 is now the lower number, so index 2 is the
    // plain mean, 255 / 2 cut to 127, and index 3 is transparent black.
    SCOPED_TRACE("DXT1, three colours and transparent");
    auto p =
        decode_picture(dds(4, 4, {kFourCcFlag, "DXT1"}, colour_block(kBlue565, kRed565, indices)), ImageFormat::Dds);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(at(*p, 2, 0), (Rgba8{127, 0, 127, 255}));
    EXPECT_EQ(at(*p, 3, 0), (Rgba8{0, 0, 0, 0}));
  }
  {
    SCOPED_TRACE("DXT3: four explicit alpha bits per pixel");
    // Filling with ones gives the pixels not set below alpha 15, which widens to 15 * 17 = 255.
    Bytes alpha(8, 0xff);
    alpha[0] = 0x50;  // pixel 0 alpha 0 (x17 = 0), pixel 1 alpha 5 (x17 = 85)
    auto p =
        decode_picture(dds(4, 4, {kFourCcFlag, "DXT3"}, alpha + colour_block(kBlue565, kRed565, 0)), ImageFormat::Dds);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(at(*p, 0, 0), (Rgba8{0, 0, 255, 0}));
    EXPECT_EQ(at(*p, 1, 0), (Rgba8{0, 0, 255, 85}));
    EXPECT_EQ(at(*p, 2, 0).a, 255);
  }
  {
    SCOPED_TRACE("DXT5 under its DX10 name: interpolated alpha");
    // End points 255 and 0; pixel 0 index 0 (255), pixel 1 index 1 (0), pixel 2 index 2 (6/7 of 255).
    Bytes alpha = {255, 0, 0b10'001'000, 0, 0, 0, 0, 0};
    auto p = decode_picture(dds(4, 4, {kFourCcFlag, "DX10"}, alpha + colour_block(kRed565, kRed565, 0), 77),
                            ImageFormat::Dds);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(at(*p, 0, 0).a, 255);
    EXPECT_EQ(at(*p, 1, 0).a, 0);
    // (6 * 255 + 0) / 7 is 218.57, and the fraction is dropped.
    EXPECT_EQ(at(*p, 2, 0).a, 218);
    EXPECT_EQ(at(*p, 0, 0).r, 255);
  }
  {
    SCOPED_TRACE("a size that is not a multiple of four keeps its own size");
    // Six pixels across need two blocks and three rows need one, so 16 bytes suffice. Column 3 is
    // the last of the red block and column 4 the first of the blue; the unused columns and row
    // must not reach the picture.
    const Bytes blocks = colour_block(kRed565, kRed565, 0) + colour_block(kBlue565, kBlue565, 0);
    auto p = decode_picture(dds(6, 3, {kFourCcFlag, "DXT1"}, blocks), ImageFormat::Dds);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->width, 6u);
    EXPECT_EQ(p->height, 3u);
    EXPECT_EQ(at(*p, 3, 2), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(at(*p, 4, 0), (Rgba8{0, 0, 255, 255}));
  }
}

// The values are those ffmpeg's own reading of the same files gives.
TEST(Dds, OneAndTwoChannelBlocksDecode) {
  // End points 200 and 40: pixel 0 takes the first, pixel 1 the second, pixel 2 (6*200 + 40) / 7, the rest the
  // first. Green's end points rise (10, 250), which picks the five-step mode: pixel 2 is (4*10 + 250) / 5.
  const Bytes red = {200, 40, 0b10'001'000, 0, 0, 0, 0, 0};
  // Indices take three bits each, from the lowest bit up: 000 for pixel 0, 001 for pixel 1, then
  // 10 as the low bits of pixel 2, whose top bit is the 0 at the start of the next byte.
  const Bytes green = {10, 250, 0b10'001'000, 0, 0, 0, 0, 0};
  // The colours expected of the first three pixels of the top row; the loop expects first again in
  // the far corner, whose index is 0.
  struct Case {
    const char* name;
    Bytes file;
    Rgba8 first, second, third;
  };
  // The blues fit the square root of (255² - r² - g²) / 2, rounded: for 200 and 10 that is the
  // root of 12462, or 112; for 40 and 250 it is 21; for 177 and 58 it is 123.
  const std::vector<Case> cases = {
      {"BC4 as ATI1: grey",
       dds(4, 4, {kFourCcFlag, "ATI1"}, red),
       {200, 200, 200, 255},
       {40, 40, 40, 255},
       {177, 177, 177, 255}},
      {"BC4 under its DX10 name",
       dds(4, 4, {kFourCcFlag, "DX10"}, red, 80),
       {200, 200, 200, 255},
       {40, 40, 40, 255},
       {177, 177, 177, 255}},
      // Blue is rebuilt from red and green, as for a normal map.
      {"BC5 as BC5U",
       dds(4, 4, {kFourCcFlag, "BC5U"}, red + green),
       {200, 10, 112, 255},
       {40, 250, 21, 255},
       {177, 58, 123, 255}},
      {"BC5 under its DX10 name",
       dds(4, 4, {kFourCcFlag, "DX10"}, red + green, 83),
       {200, 10, 112, 255},
       {40, 250, 21, 255},
       {177, 58, 123, 255}},
      // 3Dc's order: the green block comes first.
      {"BC5 as ATI2",
       dds(4, 4, {kFourCcFlag, "ATI2"}, green + red),
       {200, 10, 112, 255},
       {40, 250, 21, 255},
       {177, 58, 123, 255}},
  };
  for (const auto& c : cases) {
    auto p = decode_picture(c.file, ImageFormat::Dds);
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.error();
    EXPECT_EQ(at(*p, 0, 0), c.first) << c.name;
    EXPECT_EQ(at(*p, 1, 0), c.second) << c.name;
    EXPECT_EQ(at(*p, 2, 0), c.third) << c.name;
    EXPECT_EQ(at(*p, 3, 3), c.first) << c.name;
  }
}

TEST(Dds, UncompressedTexturesFollowTheirMasks) {
  {
    SCOPED_TRACE("32-bit BGRA");
    const Bytes px = {0x10, 0x20, 0x30, 0x40, 0xff, 0x00, 0x00, 0xff};  // B G R A
    // The masks apply to the pixel read as a little-endian number: 10 20 30 40 is 0x40302010, and
    // the red mask 0xff0000 takes 0x30 from it.
    auto p = decode_picture(dds(2, 1, {kRgbFlag | kAlphaFlag, "", 32, 0xff0000, 0xff00, 0xff, 0xff000000}, px),
                            ImageFormat::Dds);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->type, ColorType::Rgba8);
    EXPECT_EQ(at(*p, 0, 0), (Rgba8{0x30, 0x20, 0x10, 0x40}));
    EXPECT_EQ(at(*p, 1, 0), (Rgba8{0, 0, 0xff, 0xff}));
  }
  {
    SCOPED_TRACE("24-bit RGB without alpha");
    // The red mask covers the lowest byte, so the bytes are already in R, G, B order. With the
    // alpha mask left at 0 the picture has no alpha channel and reads as opaque.
    auto p = decode_picture(dds(1, 1, {kRgbFlag, "", 24, 0xff, 0xff00, 0xff0000}, {1, 2, 3}), ImageFormat::Dds);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->type, ColorType::Rgb8);
    EXPECT_EQ(at(*p, 0, 0), (Rgba8{1, 2, 3, 255}));
  }
  {
    SCOPED_TRACE("16-bit RGB565 widens each channel");
    // The bytes e0 07 make 0x07e0, with all six green bits set: 63 has to widen to 255, not to 252
    // as a bare shift would give.
    auto p = decode_picture(dds(1, 1, {kRgbFlag, "", 16, 0xf800, 0x07e0, 0x001f}, {0xe0, 0x07}), ImageFormat::Dds);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(at(*p, 0, 0), (Rgba8{0, 255, 0, 255}));
  }
  {
    SCOPED_TRACE("8-bit luminance");
    auto p = decode_picture(dds(2, 1, {kLuminanceFlag, "", 8, 0xff}, {7, 200}), ImageFormat::Dds);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->type, ColorType::L8);
    EXPECT_EQ(at(*p, 1, 0), (Rgba8{200, 200, 200, 255}));
  }
}

TEST(Dds, DamagedOrUnknownFilesAreRefused) {
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  // The magic and the first fields stay intact in these 60 bytes, so it is the missing rest of the
  // header that must be noticed.
  Bytes short_header = dds(4, 4, {kFourCcFlag, "DXT1"}, {});
  short_header.resize(60);
  // The short files hold some data but not enough: 8x8 DXT1 needs four blocks (32 bytes) and gets
  // 8, the 32-bit 4x4 needs 64 and gets 12, and the BC5 one needs 32 and gets 24, ending inside
  // its second block.
  const std::vector<Case> cases = {
      {"truncated blocks", dds(8, 8, {kFourCcFlag, "DXT1"}, colour_block(0, 0, 0)), "unexpected end of DDS data"},
      {"truncated pixels", dds(4, 4, {kRgbFlag, "", 32, 0xff, 0xff00, 0xff0000}, Bytes(12)),
       "unexpected end of DDS data"},
      {"short header", short_header, "not a valid DDS file"},
      {"unknown FourCC", dds(4, 4, {kFourCcFlag, "ETC1"}, Bytes(16)), "unsupported DDS FourCC \"ETC1\""},
      {"truncated BC5 blocks", dds(8, 4, {kFourCcFlag, "BC5U"}, Bytes(24)), "unexpected end of DDS data"},
      {"BC6H", dds(4, 4, {kFourCcFlag, "DX10"}, Bytes(16), 95), "unsupported DDS DXGI format 95"},
      {"unknown DXGI format", dds(4, 4, {kFourCcFlag, "DX10"}, Bytes(16), 98), "unsupported DDS DXGI format 98"},
      {"zero width", dds(0, 4, {kFourCcFlag, "DXT1"}, Bytes(8)), "invalid image size"},
      // The declared size is refused before any sample is read or any memory is taken.
      {"huge declaration", dds(100000, 100000, {kFourCcFlag, "DXT1"}, Bytes(8)), "image too large: 100000x100000"},
  };
  for (const auto& c : cases) {
    auto p = decode_picture(c.file, ImageFormat::Dds);
    ASSERT_FALSE(p.ok()) << c.name;
    // rfind from position 0 tests for a prefix, so the decoder may add detail after the expected
    // text.
    EXPECT_EQ(p.error().rfind(c.error, 0), 0u) << c.name << ": " << p.error();
  }
}

// ---------------------------------------------------------------- OpenEXR

fs::path write_exr(const fs::path& folder, const char* name, int width, int height, Imf::RgbaChannels channels,
                   const std::vector<Imf::Rgba>& pixels, Imath::V2i origin = {0, 0}) {
  const fs::path path = folder / name;
  // The box includes both corners, hence the minus one: 3x2 at (10, -4) ends at (12, -3).
  const Imath::Box2i window(origin, origin + Imath::V2i(width - 1, height - 1));
  Imf::Header header(window, window);
  Imf::RgbaOutputFile out(path.c_str(), header, channels);
  // OpenEXR finds a pixel by its window coordinates, so the base is moved back until the origin
  // lands on the first element. With origin (10, -4) and width 3 the base is data + 2, and 2 + 10
  // - 4 * 3 = 0. The vector must hold width * height pixels, row by row.
  out.setFrameBuffer(pixels.data() - origin.x - std::ptrdiff_t{origin.y} * width, 1, static_cast<std::size_t>(width));
  out.writePixels(height);
  return path;
}

// Steps in floats, not bytes, by the channels of the picture's type, so it is meaningful only for
// the 32F types.
const float* float_pixel(const Picture& p, std::uint32_t x, std::uint32_t y) {
  return reinterpret_cast<const float*>(p.row(y)) + std::size_t{x} * channel_count(p.type);
}

TEST(OpenExr, ChannelsAndHighValuesSurvive) {
  nolu::testing::TempDir dir;
  // Three pixels per row, two rows. These values are exact in OpenEXR's 16-bit floats, which is
  // why the checks can compare with plain equality.
  const std::vector<Imf::Rgba> pixels = {{0.5f, 2.0f, 0.25f, 1.0f}, {0.0f, 0.125f, 16.0f, 0.5f},
                                         {1.0f, 1.0f, 1.0f, 0.0f},  {0.75f, 0.0f, 0.0f, 1.0f},
                                         {0.0f, 0.0f, 0.0f, 1.0f},  {4.0f, 0.5f, 0.5f, 0.25f}};
  {
    SCOPED_TRACE("RGBA, with a data window away from the origin");
    auto p =
        decode_file_by_extension(write_exr(dir.path(), "rgba.exr", 3, 2, Imf::WRITE_RGBA, pixels, {10, -4}).string());
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->type, ColorType::Rgba32F);
    EXPECT_EQ(p->width, 3u);
    EXPECT_EQ(p->height, 2u);
    const float* first = float_pixel(*p, 0, 0);
    EXPECT_EQ((std::vector<float>(first, first + 4)), (std::vector<float>{0.5f, 2.0f, 0.25f, 1.0f}));
    const float* last = float_pixel(*p, 2, 1);
    EXPECT_EQ((std::vector<float>(last, last + 4)), (std::vector<float>{4.0f, 0.5f, 0.5f, 0.25f}));
    EXPECT_EQ(float_pixel(*p, 1, 0)[2], 16.0f);
    // Above 1.0 clamps when the picture becomes 8-bit.
    EXPECT_EQ(pixel_rgba8(*p, 0, 0), (Rgba8{128, 255, 64, 255}));
  }
  {
    SCOPED_TRACE("RGB without alpha");
    auto p = decode_file_by_extension(write_exr(dir.path(), "rgb.exr", 3, 2, Imf::WRITE_RGB, pixels).string());
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->type, ColorType::Rgb32F);
    EXPECT_EQ(float_pixel(*p, 1, 0)[2], 16.0f);
  }
  {
    SCOPED_TRACE("luminance only becomes grey RGB");
    auto p = decode_file_by_extension(write_exr(dir.path(), "y.exr", 3, 2, Imf::WRITE_Y, pixels).string());
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->type, ColorType::Rgb32F);
    // This is the white pixel, so its luminance is 1 but for rounding; the three channels must
    // still match each other exactly.
    const float* grey = float_pixel(*p, 2, 0);
    EXPECT_NEAR(grey[0], 1.0f, 0.01f);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
  }
}

TEST(OpenExr, DamagedFilesAreRefused) {
  nolu::testing::TempDir dir;
  const std::vector<Imf::Rgba> pixels(64 * 64, Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f));
  const fs::path whole = write_exr(dir.path(), "whole.exr", 64, 64, Imf::WRITE_RGBA, pixels);
  std::ifstream in(whole, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // Four bytes leave just the magic number, forty stop inside the header, and the last keeps half
  // of the file. Only the refusal is checked, not its wording.
  for (std::size_t keep : {std::size_t{4}, std::size_t{40}, bytes.size() / 2}) {
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    auto p = decode_picture(cut, ImageFormat::OpenExr);
    EXPECT_FALSE(p.ok()) << "kept " << keep << " bytes";
  }
}

}  // namespace
}  // namespace nolu::imaging
