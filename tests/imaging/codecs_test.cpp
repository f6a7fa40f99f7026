/*
 * Tests the picture decoders and encoders with generated fixtures and with files assembled byte by
 * byte. Decoding is entered in two ways: by path, where the extension picks the decoder, and by
 * bytes with the format named by the caller. Both give a Picture whose colour type, size or pixels
 * are then compared. The encoder tests go the other way round, encoding a decoded fixture and
 * reading the result back. Refusals are matched by how the error text begins, and the tests for
 * huge declared sizes also bound the time or memory spent.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

// jpeglib.h needs size_t and FILE declared first.

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image_fixtures.h"
#include "imaging/image_format.h"
#include "imaging/picture_ops.h"
#include "support/progressive_jpeg.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

TEST(Decode, EachFormatGivesItsColourTypeAndSize) {
  struct Case {
    const char* name;
    fs::path file;
    ColorType type;
    std::uint32_t width, height;
  };
  // The expected types follow the samples in the file: 16-bit stays Rgb16 and grey stays L8
  // instead of being widened to one common type, while CMYK is converted to Rgb8.
  const std::vector<Case> cases = {
      {"png with alpha", alpha_png(), ColorType::Rgba8, 64, 48},
      {"16-bit png", rgb48_png(), ColorType::Rgb16, 64, 48},
      {"grey png", gray_png(), ColorType::L8, 64, 48},
      {"grey jpeg", grey_jpeg(), ColorType::L8, 64, 48},
      {"cmyk jpeg", cmyk_jpeg(0, 255, 255, 0), ColorType::Rgb8, 64, 48},
      {"ffmpeg jpeg", testsrc_jpeg(64, 48), ColorType::Rgb8, 64, 48},
      {"webp with alpha", alpha_webp(), ColorType::Rgba8, 64, 48},
      {"tiff", rgba_tiff(), ColorType::Rgba8, 64, 48},
      {"bmp", rgb_bmp(), ColorType::Rgb8, 64, 48},
      {"qoi with alpha", alpha_qoi(), ColorType::Rgba8, 64, 48},
      {"qoi", rgb_qoi(), ColorType::Rgb8, 64, 48},
      {"ico with png", png_ico(), ColorType::Rgba8, 64, 48},
      {"ico with bmp", bmp_ico(), ColorType::Rgba8, 64, 48},
      {"gif first frame", animated_gif(), ColorType::Rgba8, 64, 48},
      {"animated webp first frame", animated_webp(), ColorType::Rgba8, 64, 48},
  };
  for (const auto& c : cases) {
    auto picture = decode_file_by_extension(c.file.string());
    // ASSERT rather than EXPECT, because the lines below dereference the result; a failed decode
    // ends the test here with the case's name.
    ASSERT_TRUE(picture.ok()) << c.name << ": " << picture.error();
    EXPECT_EQ(picture->type, c.type) << c.name;
    EXPECT_EQ(picture->width, c.width) << c.name;
    EXPECT_EQ(picture->height, c.height) << c.name;
  }
}

TEST(Decode, TransparencyAndInksSurvive) {
  const Picture png = decode_file_by_extension(alpha_png().string()).value();
  // The fixture is transparent on the left and opaque from x = 32, so x = 5 and x = 50 sample one
  // side each.
  EXPECT_EQ(pixel_rgba8(png, 5, 5).a, 0);
  EXPECT_EQ(pixel_rgba8(png, 50, 5).a, 255);
  const Picture webp = decode_file_by_extension(alpha_webp().string()).value();
  EXPECT_EQ(pixel_rgba8(webp, 5, 5).a, 0);
  const Picture ico = decode_file_by_extension(png_ico().string()).value();
  EXPECT_EQ(pixel_rgba8(ico, 5, 5).a, 0);
  // Magenta and yellow inks, no cyan, no black: red.
  const Rgba8 red = pixel_rgba8(decode_file_by_extension(cmyk_jpeg(0, 255, 255, 0).string()).value(), 10, 10);
  // JPEG is lossy, so the channels are held to bounds instead of exactly 255, 0 and 0.
  EXPECT_GT(red.r, 240);
  EXPECT_LT(red.g, 15);
  EXPECT_LT(red.b, 15);
  // Black ink alone at 128 of 255 leaves 255 - 128 = 127 of light in each channel; the 3 allows
  // for rounding and JPEG loss.
  const Rgba8 grey = pixel_rgba8(decode_file_by_extension(cmyk_jpeg(0, 0, 0, 128).string()).value(), 10, 10);
  EXPECT_NEAR(grey.r, 127, 3);
}

TEST(Decode, AnAnimatedWebpGivesItsFirstFrame) {
  const Picture first = decode_file_by_extension(animated_webp().string()).value();
  // The lossless animation's first frame is testsrc2's first picture, which the BMP holds.
  const Picture still = decode_file_by_extension(rgb_bmp().string()).value();
  // PSNR rather than equal bytes: one picture is Rgba8 and the other Rgb8, so their buffers differ
  // even where the colours agree.
  EXPECT_GT(psnr(first, still), 40.0);
  EXPECT_EQ(pixel_rgba8(first, 0, 0).a, 255);
}

TEST(Decode, TheExtensionChoosesTheDecoder) {
  nolu::testing::TempDir dir;
  const fs::path png_named_jpg = dir / "photo.jpg";
  fs::copy_file(alpha_png(), png_named_jpg);
  // The content is a valid PNG, so this fails only because the .jpg extension sends it to the JPEG
  // decoder; the signature is not used to rescue a misnamed file.
  EXPECT_FALSE(decode_file_by_extension(png_named_jpg.string()).ok());
  const fs::path png_named_bmp = dir / "photo.bmp";
  fs::copy_file(alpha_png(), png_named_bmp);
  EXPECT_FALSE(decode_file_by_extension(png_named_bmp.string()).ok());
  const fs::path unknown = dir / "photo.heic";
  fs::copy_file(alpha_png(), unknown);
  auto refused = decode_file_by_extension(unknown.string());
  ASSERT_FALSE(refused.ok());
  // The message has to contain the extension, so that a user can tell an unsupported format from a
  // damaged file.
  EXPECT_NE(refused.error().find("heic"), std::string::npos);
  EXPECT_FALSE(decode_file_by_extension(dir.path().string() + "/missing.png").ok());
  EXPECT_FALSE(decode_file_by_extension(dir.path().string()).ok());  // a folder
}

TEST(Decode, QoiPicturesKeepEveryPixel) {
  // Both QOI files and their PNG and BMP siblings are lossless copies of one picture.
  EXPECT_EQ(decode_file_by_extension(alpha_qoi().string())->bytes,
            decode_file_by_extension(alpha_png().string())->bytes);
  // Comparing whole buffers also needs equal channel counts: the alpha pair is Rgba8 on both sides
  // and this pair is Rgb8.
  EXPECT_EQ(decode_file_by_extension(rgb_qoi().string())->bytes, decode_file_by_extension(rgb_bmp().string())->bytes);
}

TEST(Decode, DamagedQoiFilesAreRefused) {
  std::ifstream in(rgb_qoi(), std::ios::binary);
  const std::vector<std::uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The cuts below go up to byte 14 and back from the end, and the header edits touch bytes 0 to
  // 12. A short or unreadable fixture would make them run outside the buffer, so the size is
  // checked first.
  ASSERT_GT(whole.size(), 200u);
  // Rewrites the two sizes of the QOI header, which are big-endian: width in bytes 4 to 7 and
  // height in bytes 8 to 11. For 4000 (0x0FA0) the shifts 24, 16, 8 and 0 write 00 00 0F A0. The
  // chunks stay as they were, so the declared size no longer matches them.
  auto with_size = [&](std::uint32_t width, std::uint32_t height) {
    auto bytes = whole;
    for (int i = 0; i < 4; ++i) {
      bytes[4 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
      bytes[8 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    return bytes;
  };
  // Keeps the first `size` bytes; `size` must not exceed the whole file, as the end iterator is
  // not checked.
  auto cut = [&](std::size_t size) { return std::vector<std::uint8_t>(whole.begin(), whole.begin() + size); };
  auto five_channels = whole;
  // Byte 12 of the QOI header is the channel count, for which the format allows only 3 or 4.
  five_channels[12] = 5;
  auto not_qoi = whole;
  not_qoi[0] = 'x';
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"cut in the middle of its chunks", cut(whole.size() / 2), "unexpected end of QOI data"},
      {"cut before its end marker", cut(whole.size() - 3), "unexpected end of QOI data"},
      {"the header alone", cut(14), "unexpected end of QOI data"},
      // An end marker, but far too few chunks for the size it declares.
      {"chunks too few for the size", with_size(4000, 4000), "unexpected end of QOI data"},
      // The declared size is refused before any memory is taken.
      {"huge declaration", with_size(100000, 100000), "image too large: 100000x100000"},
      {"zero width", with_size(0, 48), "invalid image size"},
      {"five channels", five_channels, "invalid QOI channel count"},
      {"short header", cut(10), "not a valid QOI file"},
      {"another signature", not_qoi, "not a valid QOI file"},
  };
  for (const auto& c : cases) {
    auto p = decode_picture(c.file, ImageFormat::Qoi);
    ASSERT_FALSE(p.ok()) << c.name;
    // rfind with position 0 can match only at the start, so this is a prefix test: the decoder may
    // add detail after the expected text.
    EXPECT_EQ(p.error().rfind(c.error, 0), 0u) << c.name << ": " << p.error();
  }
}

TEST(Decode, AHugeDeclaredSizeIsRefusedFromTheHeader) {
  nolu::testing::TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  // The refusal must come from the size declared in the PNG header, since 100000 x 100000 pixels
  // take 40 GB at four bytes each.
  auto refused = decode_file_by_extension(png_declaring(dir.path(), 100000, 100000).string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("image too large: 100000x100000", 0), 0u) << refused.error();
  // Allocating 40 GB (or zero-filling it) would take far longer than this.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// ---------------------------------------------------------------- hand-made files

using Bytes = std::vector<std::uint8_t>;

// Appends the low `bytes` bytes of the value, lowest first: 54 in 4 bytes becomes 36 00 00 00, and
// 24 in 2 bytes becomes 18 00. Higher bytes of a value that does not fit are dropped.
void put_le(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A 24-bit BMP of `rows` (top row first, RGB triplets), stored top-down (negative height)
// or bottom-up as most writers do.
Bytes bmp_24(const std::vector<std::vector<Rgba8>>& rows, bool top_down) {
  // The first row sets the width for the whole picture, so `rows` must not be empty and its rows
  // must have equal lengths.
  const auto width = static_cast<std::uint32_t>(rows.front().size());
  const auto height = static_cast<std::uint32_t>(rows.size());
  // BMP rows are padded to a multiple of four bytes. Two pixels take 6 bytes, and (6 + 3) / 4 * 4
  // gives 8.
  const std::uint32_t stride = (width * 3 + 3) / 4 * 4;
  Bytes out = {'B', 'M'};
  // The file size: 54 bytes of headers and the padded rows, so 54 + 8 * 3 = 78 for a 2x3 picture.
  put_le(out, 54 + stride * height, 4);
  put_le(out, 0, 4);
  // Where the pixels begin: the 14-byte file header plus the 40-byte info header, whose own length
  // is the next field.
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, width, 4);
  // A negative height marks top-down storage. The unsigned subtraction wraps to the two's
  // complement pattern, so 3 becomes 0xFFFFFFFD, which reads as -3.
  put_le(out, top_down ? 0u - height : height, 4);
  put_le(out, 1, 2);   // planes
  put_le(out, 24, 2);  // bits per pixel
  // The last 24 bytes of the info header. Zero in the first of these fields, the compression,
  // means plain uncompressed pixels.
  for (int i = 0; i < 6; ++i) put_le(out, 0, 4);
  for (std::uint32_t i = 0; i < height; ++i) {
    // For bottom-up storage the last row is written first: with three rows, i = 0 takes rows[2]
    // and i = 2 takes rows[0].
    const auto& row = rows[top_down ? i : height - 1 - i];
    for (const Rgba8& p : row) out.insert(out.end(), {p.b, p.g, p.r});
    // Zero bytes fill the row up to the stride, two of them for a width of 2. Without them the
    // next row would be read from the wrong offset.
    out.resize(out.size() + stride - width * 3);
  }
  return out;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reads one 16-bit sample in native order. The index counts samples, not pixels, so in an Rgb16
// picture the second pixel starts at index 3. memcpy is used because the byte buffer is not an
// array of 16-bit values.
std::uint16_t sample16(const Picture& picture, std::size_t index) {
  std::uint16_t value = 0;
  std::memcpy(&value, picture.bytes.data() + 2 * index, 2);
  return value;
}

// Linux reports ru_maxrss in kilobytes. It is a high-water mark for the whole process and does not
// fall when memory is freed.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(Decode, BmpRowsComeOutTopFirstWhicheverWayTheyAreStored) {
  // The three rows differ from one another and so do the two pixels within each, so a flipped,
  // mirrored or channel-swapped result cannot pass. Width 2 also makes row padding necessary.
  const std::vector<std::vector<Rgba8>> rows = {{{255, 0, 0, 255}, {0, 255, 0, 255}},
                                                {{0, 0, 255, 255}, {255, 255, 255, 255}},
                                                {{0, 0, 0, 255}, {10, 20, 30, 255}}};
  for (const bool top_down : {true, false}) {
    auto picture = decode_picture(bmp_24(rows, top_down), ImageFormat::Bmp);
    ASSERT_TRUE(picture.ok()) << "top-down " << top_down << ": " << picture.error();
    ASSERT_EQ(picture->width, 2u);
    ASSERT_EQ(picture->height, 3u);
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 2; ++x)
        EXPECT_EQ(pixel_rgba8(*picture, x, y), rows[y][x]) << "top-down " << top_down << " at " << x << "," << y;
  }
}

// The file holds big-endian samples; the picture holds them in native order.
TEST(Decode, SixteenBitPnmSamplesKeepTheirValues) {
  struct Case {
    const char* name;
    Bytes file;
    ColorType type;
    std::vector<std::uint16_t> samples;
  };
  // A PNM file is a text header directly followed by the raw samples, so joining the two is
  // enough.
  auto with_samples = [](std::string_view header, Bytes samples) {
    Bytes file = text_bytes(header);
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
  };
  // Each sample has unequal bytes where order matters: 0x12 0x34 must read as 0x1234, whereas
  // bytes copied unswapped on a little-endian machine would give 0x3412. The PPM has two pixels of
  // three samples, and the PGM two pixels of one.
  const std::vector<Case> cases = {
      {"ppm",
       with_samples("P6\n2 1\n65535\n", {0xFF, 0xFF, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}),
       ColorType::Rgb16,
       {0xFFFF, 0, 0, 0x1234, 0x5678, 0x9ABC}},
      {"pgm", with_samples("P5\n2 1\n65535\n", {0x01, 0x02, 0xFF, 0x00}), ColorType::L16, {0x0102, 0xFF00}},
  };
  for (const auto& c : cases) {
    auto picture = decode_picture(c.file, ImageFormat::Pnm);
    ASSERT_TRUE(picture.ok()) << c.name << ": " << picture.error();
    ASSERT_EQ(picture->type, c.type) << c.name;
    for (std::size_t i = 0; i < c.samples.size(); ++i)
      EXPECT_EQ(sample16(*picture, i), c.samples[i]) << c.name << " #" << i;
  }
}

// Bitmaps (P4: a set bit is black) and arbitrary maps (P7) read as their pixels say.
TEST(Decode, PnmBitmapsAndArbitraryMapsDecode) {
  Bytes pbm = text_bytes("P4\n3 2\n");
  // Each P4 row starts on a new byte, with its first pixel in the highest bit. At width 3 the top
  // bits 101 read black, white, black and 010 reads white, black, white; the five low bits are
  // padding.
  pbm.insert(pbm.end(), {0b10100000, 0b01000000});
  Bytes pam = text_bytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
  // The second pixel is blue with alpha 128, which shows that the fourth channel is kept as it is
  // and the colour is not multiplied by it.
  pam.insert(pam.end(), {255, 0, 0, 255, 0, 0, 255, 128});
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::vector<Rgba8>> rows;
  };
  const Rgba8 black{0, 0, 0, 255}, white{255, 255, 255, 255};
  const std::vector<Case> cases = {
      {"pbm", pbm, {{black, white, black}, {white, black, white}}},
      {"pam", pam, {{{255, 0, 0, 255}, {0, 0, 255, 128}}}},
  };
  for (const auto& c : cases) {
    auto picture = decode_picture(c.file, ImageFormat::Pnm);
    ASSERT_TRUE(picture.ok()) << c.name << ": " << picture.error();
    ASSERT_EQ(picture->height, c.rows.size()) << c.name;
    ASSERT_EQ(picture->width, c.rows[0].size()) << c.name;
    for (std::uint32_t y = 0; y < picture->height; ++y)
      for (std::uint32_t x = 0; x < picture->width; ++x)
        EXPECT_EQ(pixel_rgba8(*picture, x, y), c.rows[y][x]) << c.name << " at " << x << "," << y;
    // A file short of its last row is refused, as every other cut picture.
    Bytes cut = c.file;
    // One byte is enough: it is the whole second row of the bitmap, and the last alpha value of
    // the map.
    cut.pop_back();
    EXPECT_FALSE(decode_picture(cut, ImageFormat::Pnm).ok()) << c.name;
  }
}

TEST(Decode, AProgressiveJpegDecodes) {
  auto picture = decode_picture(nolu::testing::progressive_jpeg(200, 40, 90), ImageFormat::Jpeg);
  ASSERT_TRUE(picture.ok()) << picture.error();
  EXPECT_EQ(picture->type, ColorType::Rgb8);
  const Rgba8 pixel = pixel_rgba8(*picture, 30, 20);
  EXPECT_NEAR(pixel.r, 200, 4);
  EXPECT_NEAR(pixel.g, 40, 4);
  EXPECT_NEAR(pixel.b, 90, 4);
}

// 13377x13377 RGB fits the limit by itself, but a progressive file also keeps every
// coefficient while it decodes: together over a gigabyte for a 2 KB file.
TEST(Decode, AProgressiveJpegCountsItsCoefficientsAgainstTheLimit) {
  // Only the declared size changes. The pixels alone would take 13377 * 13377 * 3 = 536,832,387
  // bytes, so the refusal depends on the coefficients being added to the sum.
  const Bytes patched = nolu::testing::with_declared_size(nolu::testing::progressive_jpeg(200, 40, 90), 13377, 13377);
  // Taken just before the decode, so the difference measured afterwards is how far the decode
  // raised the process's peak.
  const long rss_before = peak_rss_kb();
  const auto started = std::chrono::steady_clock::now();
  auto refused = decode_picture(patched, ImageFormat::Jpeg);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("image too large: 13377x13377", 0), 0u) << refused.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_LT(peak_rss_kb() - rss_before, 100 * 1024) << "KB allocated before refusing";
}

// The conversion keeps these extensions for its output; they must read back.
TEST(Decode, EveryExtensionTheConversionWritesReadsBack) {
  nolu::testing::TempDir dir;
  const Picture source = decode_file_by_extension(alpha_png().string()).value();
  struct Case {
    const char* extension;
    OutputFormat format;
  };
  // Besides the rarer spellings the list has an upper-case one, so the choice of decoder must
  // ignore case.
  for (const Case& c :
       {Case{"jpe", OutputFormat::Jpeg}, Case{"JPE", OutputFormat::Jpeg}, Case{"jfif", OutputFormat::Jpeg},
        Case{"dib", OutputFormat::Bmp}, Case{"tif", OutputFormat::Tiff}}) {
    const fs::path file = dir / (std::string("out.") + c.extension);
    const Bytes bytes = encode_standard(source, c.format).value();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto back = decode_file_by_extension(file.string());
    ASSERT_TRUE(back.ok()) << c.extension << ": " << back.error();
    EXPECT_EQ(back->width, 64u) << c.extension;
  }
}

TEST(Signature, TheFirstBytesNameTheFormat) {
  struct Case {
    std::string bytes;
    std::optional<ImageFormat> format;
  };
  using namespace std::string_literals;
  // The s suffix makes std::string literals that keep embedded zero bytes; a plain C string would
  // end at the first one, and the ICO case would be empty. The WAVE case shows that RIFF alone
  // does not make a WebP: the name at byte 8 decides.
  const std::vector<Case> cases = {
      {"\x89PNG\r\n\x1a\n...."s, ImageFormat::Png},
      {"\xff\xd8\xff\xe0"s, ImageFormat::Jpeg},
      {"GIF89a"s, ImageFormat::Gif},
      {"RIFF\x10\0\0\0WEBPVP8 "s, ImageFormat::WebP},
      {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
      {"II*\0"s, ImageFormat::Tiff},
      {"BM6\0"s, ImageFormat::Bmp},
      {"\0\0\1\0\1\0"s, ImageFormat::Ico},
      {"\0\0\0 ftypavif"s, ImageFormat::Avif},
      {"qoif"s, ImageFormat::Qoi},
      {"P6\n"s, ImageFormat::Pnm},
      {"hello"s, std::nullopt},
  };
  for (const auto& c : cases) {
    // The span only views c.bytes, which outlives the call.
    const std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(image_format_from_signature(head), c.format) << c.bytes;
  }
}

// Every encoder's output reads back with the same size through our decoder.
TEST(Encode, StandardWriterOutputsReadBack) {
  const Picture source = decode_file_by_extension(alpha_png().string()).value();
  struct Case {
    OutputFormat format;
    ImageFormat read_as;
    ColorType expected;
  };
  // The source has alpha, so the expected type shows which writers keep it: JPEG alone comes back
  // as Rgb8.
  const std::vector<Case> cases = {
      {OutputFormat::Png, ImageFormat::Png, ColorType::Rgba8},
      {OutputFormat::Jpeg, ImageFormat::Jpeg, ColorType::Rgb8},
      {OutputFormat::WebP, ImageFormat::WebP, ColorType::Rgba8},
      {OutputFormat::Gif, ImageFormat::Gif, ColorType::Rgba8},
      {OutputFormat::Bmp, ImageFormat::Bmp, ColorType::Rgba8},
      {OutputFormat::Tiff, ImageFormat::Tiff, ColorType::Rgba8},
      {OutputFormat::Ico, ImageFormat::Ico, ColorType::Rgba8},
  };
  for (const auto& c : cases) {
    auto bytes = encode_standard(source, c.format);
    ASSERT_TRUE(bytes.ok()) << image_format_name(c.read_as) << ": " << bytes.error();
    auto back = decode_picture(*bytes, c.read_as);
    ASSERT_TRUE(back.ok()) << image_format_name(c.read_as) << ": " << back.error();
    EXPECT_EQ(back->type, c.expected) << image_format_name(c.read_as);
    EXPECT_EQ(back->width, 64u);
    EXPECT_EQ(back->height, 48u);
  }
}

TEST(Encode, WideSamplesAreKeptWhereTheFormatTakesThem) {
  // The 16-bit source shows three outcomes: PNG and TIFF keep the samples, WebP narrows them to 8
  // bits, and GIF and the direct JPEG encoder refuse instead of narrowing silently.
  const Picture wide = decode_file_by_extension(rgb48_png().string()).value();
  EXPECT_EQ(decode_picture(encode_png(wide, PngLevel::Best).value(), ImageFormat::Png)->type, ColorType::Rgb16);
  EXPECT_EQ(decode_picture(encode_standard(wide, OutputFormat::Tiff).value(), ImageFormat::Tiff)->type,
            ColorType::Rgb16);
  EXPECT_EQ(decode_picture(encode_standard(wide, OutputFormat::WebP).value(), ImageFormat::WebP)->type,
            ColorType::Rgb8);
  EXPECT_FALSE(encode_standard(wide, OutputFormat::Gif).ok());
  EXPECT_FALSE(encode_jpeg(wide, 80).ok());
  // Floating-point samples are refused even by PNG, so a caller has to convert them first.
  Picture floats = convert_picture(wide, ColorType::Rgb32F);
  EXPECT_FALSE(encode_standard(floats, OutputFormat::Png).ok());
}

TEST(Encode, WebpLosslessKeepsEveryPixel) {
  const Picture source = decode_file_by_extension(alpha_png().string()).value();
  const Picture back = decode_picture(encode_webp_lossless(source).value(), ImageFormat::WebP).value();
  // Equal buffers include the colour stored under fully transparent pixels, not just what is
  // visible.
  EXPECT_EQ(back.bytes, source.bytes);
}

TEST(Encode, PngLevelsChangeOnlyTheSize) {
  const Picture source = decode_file_by_extension(testsrc_jpeg(320, 240).string()).value();
  const auto fast = encode_png(source, PngLevel::Fastest).value();
  const auto best = encode_png(source, PngLevel::Best).value();
  // The smaller size alone would also fit an encoder that loses data; the decoded comparison on
  // the next line rules that out.
  EXPECT_LT(best.size(), fast.size());
  EXPECT_EQ(decode_picture(fast, ImageFormat::Png)->bytes, decode_picture(best, ImageFormat::Png)->bytes);
}

}  // namespace
}  // namespace nolu::imaging

namespace nolu::imaging {
namespace {

TEST(Encode, GifPaletteKeepsTheTransparentAreaAndTheColours) {
  const Picture source = decode_file_by_extension(testing::alpha_png().string()).value();
  const Picture back = decode_picture(encode_standard(source, OutputFormat::Gif).value(), ImageFormat::Gif).value();
  EXPECT_EQ(pixel_rgba8(back, 5, 5).a, 0);
  EXPECT_EQ(pixel_rgba8(back, 50, 5).a, 255);
  // The opaque half: 256 trained colours for a smooth gradient stay close to it.
  const Picture opaque_source = crop_picture(source, {32, 0, 32, 48}).value();
  // The rectangle is x, y, width, height: the right half of the 64x48 picture. The transparent
  // half is left out because its hidden colours would distort the PSNR.
  const Picture opaque_back = crop_picture(back, {32, 0, 32, 48}).value();
  EXPECT_GT(testing::psnr(opaque_source, opaque_back), 30.0);
}

}  // namespace
}  // namespace nolu::imaging
