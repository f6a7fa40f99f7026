/*
 * Tests image compression from its arguments to the file it leaves on disk. Small helpers for the
 * target size and the output format are tested directly; the other tests call compress_image on
 * fixtures, then decode or probe the output and compare it with the source. An event log stands in
 * for the caller, recording progress and requesting cancellation. The `built` helpers assemble
 * JPEG, PNG and WebP files with planted metadata, to check that none of it reaches the output.
 * Each test writes into its own temporary folder, while the media fixtures are shared and serve
 * only as sources.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/process.h"
#include "imaging/compress_image.h"
#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "media/picture/exif_block.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

// Sets just the task id and the two paths, leaving the other options at their defaults. A test
// then changes only the option it is about.
ipc::ImageCompressionArgs args_for(const fs::path& input, const fs::path& output) {
  ipc::ImageCompressionArgs args;
  args.task_id = "t";
  args.input_path = input.string();
  args.output_path = output.string();
  return args;
}

// The decoder is chosen by the extension, so decoding an output also checks that its content
// matches its name.
Picture decoded(const fs::path& path) { return decode_file_by_extension(path.string()).value(); }

// Files built byte by byte, for layouts no encoder writes on request. (A namespace of their
// own: the test sources are compiled together.)
namespace built {

// Gives an empty string when the file cannot be opened, as the iterator is then at its end from
// the start.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read at once.
void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The byte order of PNG lengths and checksums: 8 becomes 00 00 00 08.
std::string big_endian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The order used by RIFF sizes and by a TIFF block that starts with "II": 8 becomes 08 00 00 00.
std::string little_endian32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// The CRC-32 that PNG chunks carry, computed bit by bit without a table. 0u - (crc & 1u) is all
// ones when the low bit is set and zero otherwise, so the polynomial is applied only when a one is
// shifted out.
std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A JPEG segment: marker, big-endian length (itself included), payload.
std::string jpeg_segment(unsigned char marker, const std::string& payload) {
  // The length counts its own two bytes but not the marker: a 17-byte payload gives 19, written 00
  // 13. The field has 16 bits, so a payload may be at most 65533 bytes.
  const auto length = static_cast<std::uint32_t>(payload.size() + 2);
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length)} +
         payload;
}

// "Exif" block whose first directory points at a GPS directory holding a latitude reference,
// followed by `marker` so the block can be found in a file.
std::string exif_with_gps(const std::string& marker) {
  using namespace std::string_literals;
  // Offsets in a TIFF block count from the "II", not from the "Exif" prefix. The header takes 8
  // bytes, so the first directory starts at offset 8.
  const std::string tiff = "II*\0"s + little_endian32(8);
  // One entry: tag 0x8825, the GPS pointer, of type 4 (32-bit) with value 26. The directory is 2
  // bytes of count, 12 of entry and 4 of next-directory offset, so the GPS directory follows it at
  // 8 + 18 = 26. Adding an entry here would move that offset.
  const std::string ifd0 =
      "\x01\0"s + "\x25\x88\x04\0"s + little_endian32(1) + little_endian32(26) + little_endian32(0);
  // Tag 1 of type 2 (text) with two characters, "N" and its terminator. Values of up to four bytes
  // are stored in the entry itself, padded with zeros, so no further offset is needed.
  const std::string gps = "\x01\0"s + "\x01\0\x02\0"s + little_endian32(2) + "N\0\0\0"s + little_endian32(0);
  return "Exif\0\0"s + tiff + ifd0 + gps + marker;
}

// The bytes with `extra` inserted at `at`.
std::string inserted(std::string bytes, std::size_t at, const std::string& extra) { return bytes.insert(at, extra); }

std::string png_text_chunk(const std::string& text) {
  // The explicit length 8 keeps the zero byte that separates the keyword from the text; without it
  // the literal would stop at "Comment".
  const std::string body = "tEXt" + std::string("Comment\0", 8) + text;
  // The length field leaves out the four bytes of the chunk type, hence the - 4, while the
  // checksum covers the type and the data.
  return big_endian32(static_cast<std::uint32_t>(body.size() - 4)) + body + big_endian32(crc32_of(body));
}

// A simple lossy WebP rewritten in the extended layout with an EXIF chunk after the image.
std::string webp_with_exif(const std::string& simple, std::uint32_t width, std::uint32_t height,
                           const std::string& exif) {
  // The extended header stores each side minus one in three little-endian bytes: 320 becomes 319,
  // written 3F 01 00.
  auto side = [](std::uint32_t v) { return little_endian32(v - 1).substr(0, 3); };
  // The payload is 10 bytes: four of flags and three for each side. Flag 0x08 announces an EXIF
  // chunk.
  const std::string vp8x = "VP8X" + little_endian32(10) + std::string{'\x08', 0, 0, 0} + side(width) + side(height);
  std::string exif_chunk = "EXIF" + little_endian32(static_cast<std::uint32_t>(exif.size())) + exif;
  // RIFF chunks start at even offsets, so an odd payload gets one zero byte of padding, which the
  // chunk's own size does not count.
  if (exif.size() % 2) exif_chunk += '\0';
  // Drops the first 12 bytes of the simple file ("RIFF", its size and "WEBP") and keeps its image
  // chunk. The outer size is computed afresh below, because the two added chunks make the file
  // longer.
  const std::string body = "WEBP" + vp8x + simple.substr(12) + exif_chunk;
  return "RIFF" + little_endian32(static_cast<std::uint32_t>(body.size())) + body;
}

}  // namespace built

TEST(CompressionBox, TruncatesTheDerivedSide) {
  // 500 * 333 / 1000 is 166.5, and the fraction is dropped. The next line derives the width the
  // same way: 100 * 1000 / 333 is 300.3, giving 300.
  EXPECT_EQ(compression_box({1000, 333}, 500, std::nullopt), (PictureSize{500, 166}));
  EXPECT_EQ(compression_box({1000, 333}, std::nullopt, 100), (PictureSize{300, 100}));
  // 500 * 1 / 1000 truncates to 0, which is raised to 1 so that the picture keeps a row.
  EXPECT_EQ(compression_box({1000, 1}, 500, std::nullopt), (PictureSize{500, 1}));
  EXPECT_EQ(compression_box({1, 1000}, std::nullopt, 500), (PictureSize{1, 500}));
  // With both sides given the box is taken as it is, even though its shape differs from the
  // picture's.
  EXPECT_EQ(compression_box({1000, 500}, 300, 300), (PictureSize{300, 300}));
  EXPECT_EQ(compression_box({1000, 500}, std::nullopt, std::nullopt), std::nullopt);
  // Fitting keeps the picture's proportions inside the box. The height is the tighter side here:
  // 1000 * 166 / 333 is 498.5, so the width becomes 498 and not 500.
  EXPECT_EQ(fitted_size({1000, 333}, {500, 166}), (PictureSize{498, 166}));
}

TEST(CompressionFormat, ByTheExactFormatElseTheExtension) {
  struct Case {
    std::optional<std::string> format;
    std::string path;
    OutputFormat expected;
  };
  // A format that is present decides alone: "PNG" in capitals and the empty string match nothing
  // and give JPEG, although the path ends in .png. Only an absent format lets the extension
  // choose. That lookup ignores case and falls back to JPEG when there is no extension.
  const std::vector<Case> cases = {
      {"png", "a.jpg", OutputFormat::Png},        {"PNG", "a.png", OutputFormat::Jpeg},
      {std::nullopt, "a.PNG", OutputFormat::Png}, {std::nullopt, "a", OutputFormat::Jpeg},
      {"", "a.png", OutputFormat::Jpeg},          {"apng", "a.png", OutputFormat::Jpeg},
      {"tif", "a", OutputFormat::Tiff},           {std::nullopt, "a.ico", OutputFormat::Ico},
  };
  for (const auto& c : cases) EXPECT_EQ(compression_output_format(c.format, c.path), c.expected) << c.path;
}

TEST(CompressImage, ReportsEachStepThenCompletes) {
  nolu::testing::TempDir dir;
  EventLog log;
  auto details = compress_image(args_for(testsrc_jpeg(320, 240), dir / "out.jpg"), log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  std::vector<double> progress;
  // Each event must carry a progress value, since it is dereferenced here; the final "complete"
  // event supplies the 100.
  for (const auto& e : log.events) progress.push_back(*e.progress);
  EXPECT_EQ(progress, (std::vector<double>{10, 20, 40, 60, 80, 100}));
  EXPECT_EQ(log.events.back().type, "complete");
  EXPECT_EQ(log.events.back().output_path, (dir / "out.jpg").string());
  EXPECT_EQ(details->format_names, "jpg");
  EXPECT_EQ(details->streams.at(0).codec_name, "jpg");
  EXPECT_EQ(details->streams.at(0).pix_fmt, "Rgb8");
  EXPECT_EQ(details->streams.at(0).bit_depth, std::nullopt);
  // ffprobe reads the file independently of the project's own codecs, so it confirms what was
  // really written.
  EXPECT_EQ(ffprobe(dir / "out.jpg")->codec, "mjpeg");
}

TEST(CompressImage, JpegQualityTradesSizeForFidelity) {
  nolu::testing::TempDir dir;
  const fs::path source = testsrc_jpeg(320, 240);
  auto low_args = args_for(source, dir / "low.jpg");
  low_args.quality = 20;
  auto high_args = args_for(source, dir / "high.jpg");
  high_args.quality = 90;
  auto low = compress_image(low_args, {});
  auto high = compress_image(high_args, {});
  ASSERT_TRUE(low.ok() && high.ok());
  EXPECT_LT(low->size, high->size);
  const Picture original = decoded(source);
  EXPECT_GT(psnr(original, decoded(dir / "high.jpg")), 32.0);  // sharp coloured edges, chroma halved
  EXPECT_GT(psnr(original, decoded(dir / "low.jpg")), 25.0);
  // The fixed floors above catch a badly damaged picture; this comparison makes sure that the
  // higher quality is also the closer one.
  EXPECT_GT(psnr(original, decoded(dir / "high.jpg")), psnr(original, decoded(dir / "low.jpg")));
}

TEST(CompressImage, TransparencyIsKeptOrFlattenedAsAsked) {
  nolu::testing::TempDir dir;
  // JPEG holds no alpha: the transparent half turns white whatever "keep transparency" and
  // the colour mode say (the page leaves keeping on), and the opaque half keeps its colours.
  struct JpegCase {
    const char* name;
    std::optional<bool> keep;
    std::optional<std::string> mode;
    const char* pix_fmt;
  };
  for (const JpegCase& c :
       {JpegCase{"kept", std::nullopt, std::nullopt, "Rgb8"}, JpegCase{"kept_on", true, std::nullopt, "Rgb8"},
        JpegCase{"flattened", false, std::nullopt, "Rgb8"}, JpegCase{"grey_kept", true, "Gray", "L8"}}) {
    SCOPED_TRACE(c.name);
    auto args = args_for(alpha_png(), dir / (std::string(c.name) + ".jpg"));
    args.keep_transparency = c.keep;
    // The grey case shows that flattening happens under a colour mode too: the transparent half
    // must be white, not the hidden colour turned grey.
    args.color_mode = c.mode;
    auto details = compress_image(args, {});
    ASSERT_TRUE(details.ok()) << details.error();
    EXPECT_EQ(details->streams.at(0).pix_fmt, c.pix_fmt);
    const Picture back = decoded(details->path);
    // (4, 4) lies in the transparent half and (50, 24) in the opaque one. The bound of 245 instead
    // of 255 leaves room for JPEG loss.
    const Rgba8 white = pixel_rgba8(back, 4, 4);
    EXPECT_GT(white.r, 245);
    EXPECT_GT(white.g, 245);
    EXPECT_GT(white.b, 245);
    // A grey output has lost its colours, so only the other cases are compared with the source.
    if (!c.mode) {
      const Rgba8 source = pixel_rgba8(decoded(alpha_png()), 50, 24), written = pixel_rgba8(back, 50, 24);
      EXPECT_NEAR(written.r, source.r, 24);
      EXPECT_NEAR(written.b, source.b, 24);
    }
  }

  // The alpha survives the lossy encodings (palette PNG, lossy WebP) and quality 100 is exact.
  for (const char* ext : {"png", "webp"}) {
    for (std::optional<std::uint32_t> quality : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{100}}) {
      // The quality is part of the name so that each run has its own path. An existing output
      // would make the next one go to a numbered name, and decoding `out` would then read the
      // older file.
      const fs::path out = dir / (std::string("kept") + (quality ? "100." : ".") + ext);
      auto args = args_for(alpha_png(), out);
      args.quality = quality;
      auto kept = compress_image(args, {});
      ASSERT_TRUE(kept.ok()) << ext << ": " << kept.error();
      const Picture back = decoded(out);
      EXPECT_EQ(pixel_rgba8(back, 4, 4).a, 0) << ext;
      EXPECT_EQ(pixel_rgba8(back, 50, 4).a, 255) << ext;
      if (quality) {
        EXPECT_EQ(back.bytes, decoded(alpha_png()).bytes) << ext << " is lossless";
      }
    }
  }
}

TEST(CompressImage, ColourModesAreComparedExactly) {
  nolu::testing::TempDir dir;
  struct Case {
    std::optional<std::string> mode;
    std::optional<bool> keep;
    std::string pix_fmt;
  };
  // "Gray" keeps the alpha as La8 unless keeping is turned off, which gives L8. "gray" is not
  // recognised and leaves the picture Rgba8, as no mode does. "RGB" and "CMYK" both end as Rgb8,
  // and asking to keep transparency does not change that for "CMYK".
  const std::vector<Case> cases = {
      {"Gray", std::nullopt, "La8"}, {"Gray", false, "L8"},  {"gray", std::nullopt, "Rgba8"},
      {"RGB", std::nullopt, "Rgb8"}, {"CMYK", true, "Rgb8"}, {std::nullopt, std::nullopt, "Rgba8"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto args = args_for(alpha_png(), dir / ("mode" + std::to_string(n++) + ".png"));
    args.color_mode = c.mode;
    args.keep_transparency = c.keep;
    auto details = compress_image(args, {});
    ASSERT_TRUE(details.ok()) << details.error();
    EXPECT_EQ(details->streams.at(0).pix_fmt, c.pix_fmt) << c.mode.value_or("none");
  }
}

// A true-colour PNG: every output below is smaller than it or, kept, the source itself.
fs::path testsrc_png() {
  return nolu::testing::media_fixture("testsrc_rgb24_320x240.png",
                                      {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1:duration=1", "-frames:v", "1",
                                       "-pix_fmt", "rgb24", "-flags:v", "+bitexact"});
}

TEST(CompressImage, PngBelowNinetyIsAPaletteFromNinetyUpExact) {
  nolu::testing::TempDir dir;
  const fs::path source = testsrc_png();
  std::uint64_t sizes[3] = {};
  int i = 0;
  // 89 and 95 lie on either side of the switch at 90, and 10 shows that a low quality uses a
  // palette as well. The sizes are stored in this order for the comparisons below.
  for (std::uint32_t quality : {10u, 89u, 95u}) {
    auto args = args_for(source, dir / ("q" + std::to_string(quality) + ".png"));
    args.quality = quality;
    auto details = compress_image(args, {});
    ASSERT_TRUE(details.ok()) << details.error();
    sizes[i++] = details->size;
    auto probed = ffprobe(dir / ("q" + std::to_string(quality) + ".png"));
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->pix_fmt, quality < 90 ? "pal8" : "rgb24") << quality;
  }
  // A palette takes one byte per pixel before compression against three for true colour, so a
  // palette file is expected to be less than half the exact one.
  EXPECT_LT(sizes[0], sizes[2] / 2);
  EXPECT_LT(sizes[1], sizes[2] / 2);
  const Picture original = decoded(source);
  EXPECT_GT(psnr(decoded(dir / "q89.png"), original), 30.0);
}

TEST(CompressImage, LossyWebpAndOptimisedJpegAreSmallerAtTheSameLook) {
  nolu::testing::TempDir dir;
  const fs::path source = testsrc_jpeg(320, 240);
  // The JPEG's pixels as an exact PNG: from the JPEG itself lossless WebP would grow, and fail.
  const fs::path exact =
      nolu::testing::media_fixture("testsrc_320x240_jpeg_pixels.png", {"-i", source.string(), "-pix_fmt", "rgb24"});
  auto lossless = args_for(exact, dir / "exact.webp");
  lossless.quality = 100;
  auto lossy = args_for(exact, dir / "lossy.webp");
  lossy.quality = 80;
  ASSERT_TRUE(compress_image(lossless, {}).ok());
  ASSERT_TRUE(compress_image(lossy, {}).ok());
  EXPECT_LT(fs::file_size(dir / "lossy.webp") * 3, fs::file_size(dir / "exact.webp"));
  // Comparing with the JPEG source is valid because the PNG that was compressed holds that JPEG's
  // decoded pixels.
  EXPECT_GT(psnr(decoded(dir / "lossy.webp"), decoded(source)), 30.0);
  // The same pixels through cjpeg with the standard Huffman tables: ours fit the picture.
  auto jpeg = args_for(source, dir / "q75.jpg");
  jpeg.quality = 75;
  ASSERT_TRUE(compress_image(jpeg, {}).ok());
  const fs::path pixels = dir / "pixels.ppm", standard = dir / "standard.jpg";
  // The source is decoded to plain pixels first because cjpeg does not take a JPEG as input. Both
  // tools have to be installed for this test.
  auto raw = process::run({"djpeg", "-outfile", pixels.string(), source.string()});
  ASSERT_TRUE(raw.ok() && raw->exit_code == 0) << "djpeg (libjpeg-turbo-progs) is needed";
  auto made = process::run({"cjpeg", "-quality", "75", "-outfile", standard.string(), pixels.string()});
  ASSERT_TRUE(made.ok() && made->exit_code == 0) << "cjpeg (libjpeg-turbo-progs) is needed";
  EXPECT_LT(fs::file_size(dir / "q75.jpg"), fs::file_size(standard));
}

TEST(CompressImage, TheOutputExtensionFollowsTheFormat) {
  nolu::testing::TempDir dir;
  auto args = args_for(testsrc_jpeg(64, 48), dir / "small.jpg");
  args.format = "webp";
  auto details = compress_image(args, {});
  ASSERT_TRUE(details.ok()) << details.error();
  // The requested path ended in .jpg, but the format is WebP, so the extension is replaced and the
  // caller learns the real path from the details. Nothing may remain under the requested name.
  EXPECT_EQ(details->path, (dir / "small.webp").string());
  EXPECT_EQ(ffprobe(dir / "small.webp")->codec, "webp");
  EXPECT_FALSE(fs::exists(dir / "small.jpg"));
}

TEST(CompressImage, ASameFormatCompressionNeverGrowsTheFile) {
  nolu::testing::TempDir dir;
  // A JPEG saved at quality 30 "compressed" at 95 would grow: the source's bytes stay.
  // bit-exact: no encoder comment, so the file holds nothing but its pixels
  const fs::path small = nolu::testing::media_fixture(
      "q30_bitexact_320x240.jpg", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1:duration=1", "-frames:v", "1",
                                   "-q:v", "20", "-flags:v", "+bitexact"});
  auto args = args_for(small, dir / "again.jpg");
  args.quality = 95;
  auto details = compress_image(args, {});
  ASSERT_TRUE(details.ok()) << details.error();
  // Equal size stands for the source's bytes being used: this fixture has no metadata to cut, so
  // nothing is removed from it.
  EXPECT_EQ(fs::file_size(dir / "again.jpg"), fs::file_size(small));
  EXPECT_EQ(details->size, fs::file_size(small));
  // Asked for more than the encoding (a smaller picture), an encode that still came out
  // no smaller fails and leaves nothing: the source cannot stand for a resized picture.
  args.output_path = (dir / "resized.jpg").string();
  args.width = 160;
  auto resized = compress_image(args, {});
  ASSERT_FALSE(resized.ok());
  // The error has a fixed opening, which says that the compressed file is not smaller than the
  // original, and ends with the source's size in bytes. The size of the attempted encode stands
  // between them and is not checked, as it depends on the encoder.
  EXPECT_TRUE(resized.error().text().starts_with("压缩后的文件不小于原文件: ")) << resized.error();
  EXPECT_TRUE(resized.error().text().ends_with(" ≥ " + std::to_string(fs::file_size(small)) + " 字节"))
      << resized.error();
  EXPECT_FALSE(fs::exists(dir / "resized.jpg"));
  // Smaller at a low quality, the resized picture is written.
  args.quality = 30;
  // The same output path can be used again because the failed attempt left no file there;
  // otherwise the result would get a numbered name.
  ASSERT_TRUE(compress_image(args, {}).ok());
  EXPECT_EQ(ffprobe(dir / "resized.jpg")->width, 160u);
}

// A compression never hands on the source's metadata: when the source's bytes stand in for
// an encode no smaller, its metadata segments are cut (without re-encoding), so a camera
// photo at quality 100 comes back as its own pixels without EXIF, not 3 times larger.
TEST(CompressImage, TheSourceStandsInWithItsMetadataCut) {
  nolu::testing::TempDir dir;
  // Small files that a re-encoding at quality 95 would make larger, so the source's bytes
  // would stand in for the output, and the metadata in them with it.
  const std::string jpeg = built::file_bytes(nolu::testing::media_fixture(
      "q30_bitexact_320x240.jpg", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1:duration=1", "-frames:v", "1",
                                   "-q:v", "20", "-flags:v", "+bitexact"}));
  const std::string png = built::file_bytes(nolu::testing::media_fixture(
      "pal8_320x240.png", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1:duration=1", "-frames:v", "1", "-pix_fmt",
                           "pal8", "-flags:v", "+bitexact"}));
  const std::string webp = built::file_bytes(nolu::testing::media_fixture(
      "q20_320x240.webp", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1:duration=1", "-frames:v", "1", "-c:v",
                           "libwebp", "-quality", "20", "-flags:v", "+bitexact"}));
  // A plain text marker placed in the metadata of the built files, so that a simple search of the
  // output's bytes shows whether any of it was carried over.
  const std::string secret = "GPS-HOME-48.8584N";
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<bool> strip_metadata;
    std::optional<std::string> kept;  // the exact bytes that stand in, when known
  };
  // The position right after the first PNG chunk: 8 bytes of signature, then 25 of IHDR (4 length,
  // 4 type, 13 data, 4 checksum). IHDR has to stay first, so the text chunk goes in behind it.
  const std::size_t after_ihdr = 8 + 25;
  // JPEG segments are inserted at offset 2, right behind the two-byte start marker. The case
  // without strip_metadata expects the same bytes as the one that asks for it, so cutting does not
  // depend on the option. The clean files must come back unchanged.
  const std::vector<Case> cases = {
      {"clean.jpg", jpeg, true, jpeg},
      {"clean.png", png, true, png},
      {"clean.webp", webp, true, webp},
      {"gps.jpg", built::inserted(jpeg, 2, built::jpeg_segment(0xE1, built::exif_with_gps(secret))), true, jpeg},
      {"gps_unasked.jpg", built::inserted(jpeg, 2, built::jpeg_segment(0xE1, built::exif_with_gps(secret))),
       std::nullopt, jpeg},
      {"comment.jpg", built::inserted(jpeg, 2, built::jpeg_segment(0xFE, secret)), true, jpeg},
      {"text.png", built::inserted(png, after_ihdr, built::png_text_chunk(secret)), true, png},
      // The VP8X header stays, with its EXIF flag cleared.
      {"gps.webp", built::webp_with_exif(webp, 320, 240, built::exif_with_gps(secret)), true, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path source = dir / c.name;
    built::write_bytes(source, c.bytes);
    // Checks the test's own construction: if the inserted bytes had broken the file, a later
    // failure would say nothing about compression.
    ASSERT_EQ(decoded(source).width, 320u) << c.name << " is a readable picture";
    auto args = args_for(source, dir / ("out_" + std::string(c.name)));
    args.quality = 95;
    args.strip_metadata = c.strip_metadata;
    auto details = compress_image(args, {});
    ASSERT_TRUE(details.ok()) << c.name << ": " << details.error();
    const std::string written = built::file_bytes(details->path);
    // The WebP case has no exact expectation because its rewritten header differs from that of the
    // simple file; the checks below still apply to it.
    if (c.kept) {
      EXPECT_EQ(written, *c.kept) << c.name << ": its own pixels' bytes, without the metadata";
    }
    EXPECT_LE(written.size(), c.bytes.size()) << c.name << " grew";
    EXPECT_EQ(written.find(secret), std::string::npos) << c.name << " handed its metadata on";
    // Parsing for an EXIF block complements the text search, as it would also find a block that
    // had lost the marker.
    EXPECT_EQ(media::exif_block_of_file(details->path), std::nullopt) << c.name;
    EXPECT_EQ(decoded(details->path).width, 320u) << c.name;
  }
}

TEST(CompressImage, AThinPictureKeepsAtLeastOnePixelOnTheDerivedSide) {
  nolu::testing::TempDir dir;
  struct Case {
    const char* name;
    const char* source_size;
    std::optional<std::uint32_t> width, height;
    std::uint32_t expected_width, expected_height;
  };
  // Halving the long side gives the short one 500 * 1 / 1000, which truncates to 0 and must become
  // 1. The two cases cover a derived height and a derived width.
  const std::vector<Case> cases = {
      {"line.png", "1000:1", 500, std::nullopt, 500, 1},
      {"column.png", "1:1000", std::nullopt, 500, 1, 500},
  };
  for (const auto& c : cases) {
    // ffmpeg cuts the one-pixel line out of a 1000x1000 frame; source_size is the width:height of
    // its crop filter.
    const fs::path source = nolu::testing::media_fixture(
        c.name, {"-f", "lavfi", "-i", std::string("color=red:size=1000x1000,format=rgb24,crop=") + c.source_size,
                 "-frames:v", "1"});
    auto args = args_for(source, dir / c.name);
    args.width = c.width;
    args.height = c.height;
    auto details = compress_image(args, {});
    ASSERT_TRUE(details.ok()) << c.name << ": " << details.error();
    EXPECT_EQ(details->streams.at(0).width, c.expected_width) << c.name;
    EXPECT_EQ(details->streams.at(0).height, c.expected_height) << c.name;
    // The sizes in the details and those in the decoded file are checked separately, since the
    // reported numbers could be right while the file is not.
    const Picture back = decoded(details->path);
    EXPECT_EQ(back.width, c.expected_width) << c.name;
    EXPECT_EQ(back.height, c.expected_height) << c.name;
  }
}

TEST(CompressImage, CropsTheUniformBorderAndResizes) {
  nolu::testing::TempDir dir;
  // A 40x20 picture laid on white at (30, 10), which leaves margins of 30 on the left and right,
  // 10 above and 50 below. The unequal ones show that each side is cropped by its own amount.
  const fs::path framed = nolu::testing::media_fixture(
      "framed.png", {"-f", "lavfi", "-i", "color=white:size=100x80", "-f", "lavfi", "-i", "testsrc2=size=40x20",
                     "-filter_complex", "[0][1]overlay=30:10", "-frames:v", "1"});
  auto args = args_for(framed, dir / "cropped.png");
  args.crop_whitespace = true;
  auto cropped = compress_image(args, {});
  ASSERT_TRUE(cropped.ok()) << cropped.error();
  EXPECT_EQ(cropped->streams.at(0).width, 40u);
  EXPECT_EQ(cropped->streams.at(0).height, 20u);
  args.output_path = (dir / "half.png").string();
  // Cropping is still on in the reused arguments, and the box is derived from the cropped 40x20:
  // width 20 gives height 10. Derived from the whole 100x80 frame it would have been 16.
  args.width = 20;
  auto half = compress_image(args, {});
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(ffprobe(dir / "half.png")->width, 20u);
  EXPECT_EQ(ffprobe(dir / "half.png")->height, 10u);
}

TEST(CompressImage, FailuresOfTheGenericWriterAndTheInput) {
  nolu::testing::TempDir dir;
  // An ICO entry holds at most 256 pixels a side, so the 320x240 picture fails in the writer,
  // after it has been read without trouble. The three prefixes tell a failed save, an unreadable
  // input and an output that cannot be created apart.
  auto icon = compress_image(args_for(testsrc_jpeg(320, 240), dir / "big.ico"), {});
  ASSERT_FALSE(icon.ok());
  EXPECT_EQ(icon.error().text().rfind("保存图片失败: ", 0), 0u) << icon.error().text();
  auto missing = compress_image(args_for(dir / "missing.png", dir / "x.png"), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text().rfind("无法打开图片文件: ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  // Missing parent folders are not created; the compression reports that it cannot create the
  // output.
  auto no_folder = compress_image(args_for(alpha_png(), dir / "no" / "such" / "x.png"), {});
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().text().rfind("无法创建输出文件: ", 0), 0u) << no_folder.error().text();
}

TEST(CompressImage, AnExistingOutputIsNeverOverwritten) {
  nolu::testing::TempDir dir;
  fs::copy_file(alpha_png(), dir / "out.png");
  const auto before = fs::file_size(dir / "out.png");
  EventLog log;
  auto details = compress_image(args_for(testsrc_jpeg(320, 240), dir / "out.png"), log.sink());
  ASSERT_TRUE(details.ok());
  // A free name is found by adding a number before the extension. The details and the final event
  // must both give that name, or the caller would open the older file.
  EXPECT_EQ(details->path, (dir / "out(1).png").string());
  EXPECT_EQ(log.events.back().output_path, (dir / "out(1).png").string());
  EXPECT_EQ(fs::file_size(dir / "out.png"), before);
}

TEST(CompressImage, CancellationStopsBeforeTheFileButNotAfterIt) {
  nolu::testing::TempDir dir;
  EventLog early;
  // The cancellation comes with the report of 20, one of the steps 10, 20, 40, 60, 80 and 100. The
  // last recorded event is then still 20: no further step is reported, and the cancellation
  // arrives as an error instead of an event.
  early.cancel_after = 20;
  auto cancelled = compress_image(args_for(alpha_png(), dir / "early.png"), early.sink());
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().is_cancelled());
  EXPECT_EQ(cancelled.error().text(), "Task cancelled");
  EXPECT_FALSE(fs::exists(dir / "early.png"));
  EXPECT_EQ(early.events.back().progress, 20);

  EventLog late;
  // At 80 the cancellation comes too late to stop the run, so it has to end normally with
  // "complete" instead of reporting a cancelled task.
  late.cancel_after = 80;
  auto finished = compress_image(args_for(alpha_png(), dir / "late.png"), late.sink());
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(late.events.back().type, "complete");
}

}  // namespace
}  // namespace nolu::imaging
