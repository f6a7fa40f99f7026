/*
 * Checks what read_image_info reports for pictures of several formats and how it refuses files it
 * cannot read. Metadata tests fill an ExifBuilder, whose block either goes straight to
 * exif_tags_of_block through tags_of, or is spliced into a JPEG fixture by jpeg_with_exif and read
 * back from disk. Failure tests write files that are cut short, damaged or declare more than they
 * hold, then match the start of the error: one wording for a file that cannot be opened, another
 * for one that cannot be decoded. The last tests also bound the time and memory a refusal may
 * take, and run probe_media_details beside the image reader.
 */
#include "media/picture/image_info.h"

extern "C" {
#include <libexif/exif-data.h>
}

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
// jpeglib.h needs size_t and FILE declared first.

#include "media/files/media_probe.h"
#include "media/media_fixtures.h"
#include "base/process.h"
#include "support/progressive_jpeg.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {
namespace fs = std::filesystem;

// Builds an EXIF block (Exif header and a TIFF structure) field by field with libexif.
class ExifBuilder {
 public:
  // The byte order set here has to match the EXIF_BYTE_ORDER_INTEL used by the typed setters
  // below, because add copies their encoded bytes into the entry unchanged.
  ExifBuilder() : data_(exif_data_new()), mem_(exif_mem_new_default()) {
    exif_data_set_byte_order(data_, EXIF_BYTE_ORDER_INTEL);
    // With this option on, libexif may add, drop or alter tags to suit the EXIF standard. The
    // tests need the entries exactly as given, including unregistered tag numbers such as 59933.
    exif_data_unset_option(data_, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  }
  // Each entry holds its own reference to the allocator, so dropping the builder's reference first
  // still leaves the allocator alive while data_ frees its entries.
  ~ExifBuilder() {
    exif_mem_unref(mem_);
    exif_data_unref(data_);
  }

  // Copies format size times components from bytes, so the source must hold at least that much:
  // three rationals are 3 * 8 = 24 bytes. The value must already be in Intel order. Returns the
  // builder so that calls can be chained.
  ExifBuilder& add(ExifIfd ifd, unsigned tag, ExifFormat format, const void* bytes, unsigned components) {
    ExifEntry* e = exif_entry_new_mem(mem_);
    e->tag = static_cast<ExifTag>(tag);
    e->format = format;
    e->components = components;
    e->size = exif_format_get_size(format) * components;
    // The data must come from the same allocator as the entry, since libexif releases it through
    // the entry's allocator.
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem_, e->size));
    std::memcpy(e->data, bytes, e->size);
    exif_content_add_entry(data_->ifd[ifd], e);
    // The directory took its own reference when the entry was added, so this gives up only the
    // builder's and leaves data_ as the owner.
    exif_entry_unref(e);
    return *this;
  }
  // The component count is the string's own length and no terminator is added. A test that wants
  // trailing NULs passes them in the string with an explicit length, as with the 8 bytes of
  // "Canon\0\0\0".
  ExifBuilder& ascii(ExifIfd ifd, unsigned tag, const std::string& text) {
    return add(ifd, tag, EXIF_FORMAT_ASCII, text.data(), static_cast<unsigned>(text.size()));
  }
  // Each value takes 8 bytes, a 4-byte numerator and a 4-byte denominator, so value i is written
  // at offset 8 * i.
  ExifBuilder& rational(ExifIfd ifd, unsigned tag, std::vector<ExifRational> values) {
    std::vector<unsigned char> bytes(values.size() * 8);
    for (std::size_t i = 0; i < values.size(); ++i)
      exif_set_rational(bytes.data() + 8 * i, EXIF_BYTE_ORDER_INTEL, values[i]);
    return add(ifd, tag, EXIF_FORMAT_RATIONAL, bytes.data(), static_cast<unsigned>(values.size()));
  }
  ExifBuilder& srational(ExifIfd ifd, unsigned tag, ExifSRational value) {
    unsigned char bytes[8];
    exif_set_srational(bytes, EXIF_BYTE_ORDER_INTEL, value);
    return add(ifd, tag, EXIF_FORMAT_SRATIONAL, bytes, 1);
  }
  ExifBuilder& short_value(ExifIfd ifd, unsigned tag, std::uint16_t value) {
    unsigned char bytes[2];
    exif_set_short(bytes, EXIF_BYTE_ORDER_INTEL, value);
    return add(ifd, tag, EXIF_FORMAT_SHORT, bytes, 1);
  }
  ExifBuilder& float_value(ExifIfd ifd, unsigned tag, float value) {
    return add(ifd, tag, EXIF_FORMAT_FLOAT, &value, 1);  // little-endian host, Intel order
  }

  // The thumbnail's bytes: libexif writes their offset and length into the thumbnail's
  // directory.
  ExifBuilder& thumbnail(const std::string& bytes) {
    data_->data = static_cast<unsigned char*>(exif_mem_alloc(mem_, static_cast<ExifLong>(bytes.size())));
    std::memcpy(data_->data, bytes.data(), bytes.size());
    data_->size = static_cast<unsigned int>(bytes.size());
    return *this;
  }

  // Serialises the fields added so far. The result holds NUL bytes, so it is built from pointer
  // and size, and callers must pass its size along with its data.
  std::string block() {
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data_, &buffer, &size);
    std::string out(reinterpret_cast<char*>(buffer), size);
    // libexif's default allocator is built on the C heap, so the saved buffer is the caller's to
    // release with free once it has been copied.
    std::free(buffer);
    return out;
  }

 private:
  ExifData* data_;
  ExifMem* mem_;
};

// Removes the directory pointers libexif writes where it puts the directories (numbers of
// its own layout), checking that each is a number.
void drop_pointers(ipc::TagMap& tags) {
  for (const char* key : {"exif.ExifIFDPointer", "exif.GPSInfoIFDPointer", "exif.InteroperabilityIFDPointer"}) {
    const auto it = tags.find(key);
    // Which pointers exist depends on the directories the test filled, so a missing one is no
    // failure here. A test that requires one must check for it before calling this.
    if (it == tags.end()) continue;
    // The digit check below would pass an empty value, because find_first_not_of finds nothing in
    // it, hence this separate check.
    EXPECT_FALSE(it->second.empty()) << key;
    EXPECT_EQ(it->second.find_first_not_of("0123456789"), std::string::npos) << key << " " << it->second;
    tags.erase(it);
  }
}

// Goes to the block parser directly, with no JPEG around it. The block stays in a local because
// the parser is handed a raw pointer into it.
ipc::TagMap tags_of(ExifBuilder& builder) {
  const std::string block = builder.block();
  return exif_tags_of_block(reinterpret_cast<const unsigned char*>(block.data()), block.size());
}

// The JPEG fixture with `block` as an APP1 segment right after the start marker.
fs::path jpeg_with_exif(const testing::TempDir& dir, const std::string& block) {
  std::ifstream in(fixtures::jpeg_image(), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A JPEG segment's length counts its own two bytes but not the marker, and is stored high byte
  // first: a 300-byte block gives 302, written as 01 2E. Two bytes hold at most 65535, so the
  // block may be at most 65533 bytes.
  const std::size_t length = block.size() + 2;
  std::string segment = "\xff\xe1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xff);
  segment += block;
  // Offset 2 is just past the two-byte start marker, which has to remain first in the file.
  jpeg.insert(2, segment);
  const fs::path path = dir / "photo.jpg";
  std::ofstream(path, std::ios::binary) << jpeg;
  return path;
}

TEST(ImageInfo, JpegWithExifRendersFieldsAndDpi) {
  ExifBuilder exif;
  exif.ascii(EXIF_IFD_0, EXIF_TAG_MAKE, std::string("Canon\0\0\0", 8))
      .rational(EXIF_IFD_0, EXIF_TAG_X_RESOLUTION, {{300, 1}})
      .rational(EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION, {{300, 1}})
      .short_value(EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT, 2)
      .rational(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, {{1, 250}})
      .srational(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_BIAS_VALUE, {-1, 3})
      .add(EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, EXIF_FORMAT_UNDEFINED, "0230", 4)
      .rational(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE, {{35, 1}, {40, 1}, {1234, 100}});
  testing::TempDir dir;
  auto details = read_image_info(jpeg_with_exif(dir, exif.block()).string());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->format_names, "jpeg");
  EXPECT_EQ(details->extension, "jpg");
  ASSERT_EQ(details->streams.size(), 1u);
  EXPECT_EQ(details->streams[0].pix_fmt, "rgb24");
  EXPECT_EQ(details->streams[0].width, 64u);
  // The whole map is compared, so an unexpected tag fails as well as a missing one. The trailing
  // NULs of the make are gone, 1/250 becomes 0.0040, -1/3 becomes -0.3333, only the first of the
  // three latitude values is kept, and the exposure block's undefined-format version field gives
  // no tag.
  const ipc::TagMap expected = {
      {"exif.Make", "Canon"},
      {"exif.XResolution", "300.0000"},
      {"exif.YResolution", "300.0000"},
      {"exif.ResolutionUnit", "2"},
      {"exif.ExposureTime", "0.0040"},
      {"exif.ExposureBiasValue", "-0.3333"},
      {"exif.GPSLatitude", "35.0000"},
      {"dpi_x", "300.00"},
      {"dpi_y", "300.00"},
      {"dpi_unit", "inch"},
  };
  ipc::TagMap got = details->tags;
  // Counted before drop_pointers runs, since that helper accepts a missing pointer silently.
  EXPECT_EQ(got.count("exif.ExifIFDPointer"), 1u);
  EXPECT_EQ(got.count("exif.GPSInfoIFDPointer"), 1u);
  drop_pointers(got);
  EXPECT_EQ(got, expected);
}

TEST(ImageInfo, ExifRenderingEdgeCases) {
  ExifBuilder exif;
  exif.ascii(EXIF_IFD_0, EXIF_TAG_MODEL, std::string("\0\0\0", 3))
      .rational(EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION, {{300, 0}})
      .short_value(EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT, 1)
      .short_value(EXIF_IFD_EXIF, 59933, 7)
      .float_value(EXIF_IFD_EXIF, 59934, std::nanf(""))
      .float_value(EXIF_IFD_EXIF, 59935, -INFINITY)
      .rational(EXIF_IFD_1, EXIF_TAG_X_RESOLUTION, {{72, 1}});
  // Two of the fields must leave no trace: the model made only of NULs and the resolution with a
  // zero denominator, 300/0. Unregistered tags are named by directory and number, and resolution
  // unit 1 yields the unit "unknown".
  const ipc::TagMap expected = {
      {"exif.Tag(Exif, 59933)", "7"}, {"exif.Tag(Exif, 59934)", "NaN"}, {"exif.Tag(Exif, 59935)", "-inf"},
      {"exif.ResolutionUnit", "1"},   {"exif.XResolution", "72.0000"},  // the thumbnail's: no dpi_x
      {"dpi_unit", "unknown"},
  };
  ipc::TagMap got = tags_of(exif);
  drop_pointers(got);
  EXPECT_EQ(got, expected);
}

// The thumbnail's place and length are fields of its directory like any other.
TEST(ImageInfo, JpegThumbnailOffsetAndLength) {
  ExifBuilder exif;
  exif.ascii(EXIF_IFD_0, EXIF_TAG_MAKE, "Nolu").rational(EXIF_IFD_1, EXIF_TAG_X_RESOLUTION, {{72, 1}});
  exif.thumbnail("\xff\xd8" + std::string(1200, 'x') + "\xff\xd9");
  testing::TempDir dir;
  auto details = read_image_info(jpeg_with_exif(dir, exif.block()).string());
  ASSERT_TRUE(details.ok()) << details.error();
  // The thumbnail is 2 marker bytes, 1200 filler bytes and 2 marker bytes, 1204 in all.
  EXPECT_EQ(details->tags["exif.JPEGInterchangeFormatLength"], "1204");
  const std::string& offset = details->tags["exif.JPEGInterchangeFormat"];
  // Indexing a missing tag yields an empty string, and stoul throws on one, so this must stop the
  // test first.
  ASSERT_FALSE(offset.empty());
  // The TIFF header fills the first 8 bytes, and at least one directory follows it, so the
  // thumbnail must start later.
  EXPECT_GT(std::stoul(offset), 8u);
  EXPECT_EQ(details->tags["exif.Make"], "Nolu");
}

TEST(ImageInfo, ColourLayoutsAndFormats) {
  struct Case {
    fs::path path;
    std::string format;
    std::string pix_fmt;
    std::uint32_t bits;
  };
  // The expected layout is the reader's, not the one in the file: big-endian 16-bit samples come
  // back as rgb48le, and the GIF as rgba. The depth is per channel, so rgba expects 8 and not 32.
  const std::vector<Case> cases = {
      {fixtures::png_image("info_rgb48.png", "rgb48be"), "png", "rgb48le", 16},
      {fixtures::png_image("info_gray.png", "gray"), "png", "gray8", 8},
      {fixtures::png_image("info_rgba.png", "rgba"), "png", "rgba", 8},
      {fixtures::png_image("info_ya.png", "ya8"), "png", "graya8", 8},
      {fixtures::gif_animation(), "gif", "rgba", 8},
      {testing::media_fixture("info.bmp", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1:duration=1", "-frames:v",
                                           "1", "-pix_fmt", "bgr24"}),
       "bmp", "rgb24", 8},
      {testing::media_fixture("info.webp", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1:duration=1", "-frames:v",
                                            "1", "-c:v", "libwebp"}),
       "webp", "rgb24", 8},
      {testing::media_fixture("info.tiff", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1:duration=1", "-frames:v",
                                            "1", "-pix_fmt", "rgba"}),
       "tiff", "rgba", 8},
  };
  for (const auto& c : cases) {
    auto details = read_image_info(c.path.string());
    ASSERT_TRUE(details.ok()) << c.path << ": " << details.error();
    EXPECT_EQ(details->format_names, c.format) << c.path;
    EXPECT_EQ(details->format_long_name, c.format) << c.path;
    const auto& stream = details->streams.at(0);
    EXPECT_EQ(stream.codec_type, "video");
    EXPECT_EQ(stream.pix_fmt, c.pix_fmt) << c.path;
    EXPECT_EQ(stream.bit_depth, c.bits) << c.path;
    EXPECT_EQ(stream.bits_per_sample, c.bits) << c.path;
    EXPECT_GT(*stream.width, 0u) << c.path;
    EXPECT_EQ(details->duration, 0.0);
    EXPECT_TRUE(details->stream_tags.empty());
  }
}

TEST(ImageInfo, SignatureWinsOverTheExtension) {
  testing::TempDir dir;
  fs::copy_file(fixtures::png_image(), dir / "photo.JPG");
  auto details = read_image_info((dir / "photo.JPG").string());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->format_names, "png");
  // The extension still comes from the file name, in lower case, even when the content is of
  // another format.
  EXPECT_EQ(details->extension, "jpg");
  EXPECT_TRUE(details->tags.empty());  // a PNG without eXIf
  fs::copy_file(fixtures::png_image(), dir / ".png");
  EXPECT_EQ(read_image_info((dir / ".png").string())->extension, "");
}

TEST(ImageInfo, Failures) {
  testing::TempDir dir;
  std::ofstream(dir / "words.dat") << "no picture here at all";
  std::ofstream(dir / "broken.png") << "\x89PNG\r\n\x1a\n and then nothing";
  struct Case {
    fs::path path;
    std::string prefix;
  };
  // The directory case asks only for the characters both messages share, so either wording is
  // accepted for it.
  for (const Case& c : {Case{dir / "missing.png", "无法打开图片: "}, Case{dir / "words.dat", "无法解码图片: "},
                        Case{dir / "broken.png", "无法解码图片: "}, Case{dir.path(), "无法"}}) {
    auto details = read_image_info(c.path.string());
    ASSERT_FALSE(details.ok()) << c.path;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(details.error().rfind(c.prefix, 0), 0u) << details.error();
  }
}

// A PNG that is only a header: IHDR declaring the size, a token IDAT, IEND.
fs::path png_header_only(const fs::path& folder, std::uint32_t width, std::uint32_t height) {
  auto crc32 = [](const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
      crc ^= c;
      // One step per bit, lowest first. Subtracting the low bit from zero gives a mask of all ones
      // or all zeros, so the polynomial is applied only when that bit was set.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& body) {
    // The length counts the body alone, while the checksum covers type and body. A wrong checksum
    // could get the file refused for that reason and not for its size or missing pixels.
    return be32(static_cast<std::uint32_t>(body.size())) + type + body + be32(crc32(type + body));
  };
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  // The IDAT body is a complete zlib stream that inflates to zero bytes. Explicit lengths are
  // needed because the literals contain NULs.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                          chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
  // The name depends on the width alone, so pictures made in one folder need different widths or
  // the later overwrites the earlier.
  const fs::path path = folder / ("declared_" + std::to_string(width) + ".png");
  std::ofstream(path, std::ios::binary) << png;
  return path;
}

// Keeps the leading share of the bytes, rounded down: 0.5 of 1001 bytes leaves 500.
fs::path cut_copy(const fs::path& source, const fs::path& target, double keep) {
  std::ifstream in(source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(target, std::ios::binary) << bytes.substr(0, static_cast<std::size_t>(bytes.size() * keep));
  return target;
}

// The header alone does not make a picture: each of these promises pixels it cannot give.
TEST(ImageInfo, PicturesThatDoNotDecodeAreReportedSo) {
  testing::TempDir dir;
  const fs::path png = testing::media_fixture(
      "info_800x600.png", {"-f", "lavfi", "-i", "testsrc2=size=800x600:rate=1:duration=1", "-frames:v", "1"});
  const fs::path jpeg = testing::media_fixture(
      "info_800x600.jpg", {"-f", "lavfi", "-i", "testsrc2=size=800x600:rate=1:duration=1", "-frames:v", "1"});
  // The uncut sources must read well first, here and for the progressive copy below, so that later
  // failures can be put down to the cutting.
  ASSERT_TRUE(read_image_info(png.string()).ok());
  ASSERT_TRUE(read_image_info(jpeg.string()).ok());
  // The JPEG pixels are read at a reduced scale that still decodes every block: a file
  // that lacks only its last blocks, or the last scan of a progressive one, still fails.
  const fs::path progressive = dir / "progressive.jpg";
  auto made = process::run({"jpegtran", "-progressive", "-outfile", progressive.string(), jpeg.string()});
  ASSERT_TRUE(made.ok() && made->exit_code == 0);
  ASSERT_TRUE(read_image_info(progressive.string()).ok());
  const fs::path cases[] = {
      cut_copy(png, dir / "cut.png", 0.5),         cut_copy(jpeg, dir / "cut.jpg", 0.5),
      cut_copy(jpeg, dir / "cut_tail.jpg", 0.98),  cut_copy(progressive, dir / "cut_progressive.jpg", 0.97),
      png_header_only(dir.path(), 100000, 100000), png_header_only(dir.path(), 30000, 30000),
      png_header_only(dir.path(), 64, 48)};
  for (const fs::path& path : cases) {
    auto details = read_image_info(path.string());
    ASSERT_FALSE(details.ok()) << path << " read as " << details->streams.at(0).width.value_or(0);
    EXPECT_EQ(details.error().rfind("无法解码图片: ", 0), 0u) << details.error();
  }
  EXPECT_EQ(read_image_info((dir / "declared_100000.png").string()).error(),
            "无法解码图片: image too large: 100000x100000");
}

TEST(ImageInfo, AnAnimatedWebpIsDescribedByItsFirstFrame) {
  const fs::path animation = testing::media_fixture(
      "info_anim.webp", {"-f", "lavfi", "-i", "testsrc=s=64x48:d=1:r=5", "-c:v", "libwebp_anim", "-loop", "0"});
  auto details = read_image_info(animation.string());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->format_names, "webp");
  EXPECT_EQ(details->streams.at(0).width, 64u);
  EXPECT_EQ(details->streams.at(0).height, 48u);
  // Only the frame's own bitstream decides: a damaged first frame is still no picture.
  std::ifstream in(animation, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::size_t frame = bytes.find("ANMF");
  ASSERT_NE(frame, std::string::npos);
  // From the tag, 8 bytes of chunk header, 16 of frame fields and 8 of the inner chunk's header
  // lead to offset 32, where the frame's data begins. Overwriting 16 bytes in place keeps the
  // file's length, so the container's sizes still agree.
  bytes.replace(frame + 8 + 16 + 8, 16, 16, '\xff');
  testing::TempDir dir;
  std::ofstream(dir / "damaged.webp", std::ios::binary) << bytes;
  auto damaged = read_image_info((dir / "damaged.webp").string());
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().rfind("无法解码图片: ", 0), 0u) << damaged.error();
}

// A 64x48 progressive JPEG whose frame header (SOF2) declares width x height.
fs::path progressive_jpeg_declaring(const fs::path& folder, std::uint16_t width, std::uint16_t height) {
  const auto bytes = testing::with_declared_size(testing::progressive_jpeg(128, 128, 128), width, height);
  const fs::path path = folder / ("progressive_" + std::to_string(width) + ".jpg");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// 13377x13377 RGB is just within the limit, but decoding a progressive file also holds
// every coefficient: over a gigabyte for a 2 KB file unless it is refused from the header.
TEST(ImageInfo, AProgressiveJpegCountsItsCoefficientsAgainstTheLimit) {
  testing::TempDir dir;
  // The same patching with a small size must read, which shows that the refusal below comes from
  // the declared size and not from the patched header.
  ASSERT_TRUE(read_image_info(progressive_jpeg_declaring(dir.path(), 64, 48).string()).ok());
  // 13377 squared is 178,944,129 pixels, about 0.54 GB as RGB. At full sampling, three components
  // with two bytes per coefficient add about 1.07 GB.
  const fs::path patched = progressive_jpeg_declaring(dir.path(), 13377, 13377);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto started = std::chrono::steady_clock::now();
  auto details = read_image_info(patched.string());
  ASSERT_FALSE(details.ok());
  EXPECT_EQ(details.error().rfind("无法解码图片: image too large: 13377x13377", 0), 0u) << details.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is the process's peak, in KB on Linux, and never falls, so the difference is how far
  // the read raised that peak: less than 100 MB is allowed.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "KB allocated before refusing";
}

// A FIFO with no writer blocks a plain open for ever. Each reader must refuse it at once;
// if one does block, a writer is opened to release it, so the test fails instead of hanging.
TEST(ImageInfo, AFifoIsRefusedWithoutWaitingForAWriter) {
  testing::TempDir dir;
  for (const std::string name : {"pipe.png", "pipe.jpg", "pipe.webp", "pipe.tif"}) {
    const fs::path fifo = dir / name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << name;
    // The async policy gives each reader its own thread, so a blocked open cannot stop the test
    // from reaching the deadline, which both readers share.
    auto image = std::async(std::launch::async, [&] { return read_image_info(fifo.string()); });
    auto probe = std::async(std::launch::async, [&] { return probe_media_details(fifo.string()); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const bool image_done = image.wait_until(until) == std::future_status::ready;
    const bool probe_done = probe.wait_until(until) == std::future_status::ready;
    EXPECT_TRUE(image_done && probe_done) << name << " blocked the reader";
    for (int i = 0; i < 8 && !(image_done && probe_done); ++i) {
      // Without O_NONBLOCK this open would itself wait for a reader; with it, it fails at once
      // when none is there. Opening and closing lets a blocked reader go on to end of file, and
      // the rounds repeat because a reader may open the path more than once.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // get waits for the reader to finish, so it has to come after the release loop.
    auto details = image.get();
    ASSERT_FALSE(details.ok()) << name;
    EXPECT_EQ(details.error(), "无法打开图片: Not a regular file") << name;
    EXPECT_FALSE(probe.get().ok()) << name;
  }
}

}  // namespace
}  // namespace nolu::media
