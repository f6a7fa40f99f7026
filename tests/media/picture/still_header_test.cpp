// Every still format's size is read from its header alone, in the bytes its decoders give a
// pixel, and a picture past the limit is refused before FFmpeg or any decoder sees it: on
// the probe's road (details, image information, the card's probe) as by the header itself.
#include "media/picture/still_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "media/picture/image_info.h"
#include "media/picture/image_pixels.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "media/files/media_probe.h"
#include "support/declared_pictures.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {

namespace fs = std::filesystem;

// std::unique_ptr calls its deleter for a non-null pointer alone, so an fopen that failed never
// reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

TEST(StillHeader, EveryFormatsHeaderTellsItsSizeAndDecodedBytes) {
  testing::TempDir dir;
  for (const testing::DeclaredPicture& picture : testing::declared_pictures()) {
    const fs::path path = picture.write_into(dir.path());
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(file) << path;
    // The name is compared with the format told from the file just below. The same handle then
    // goes on to the header reader with no rewind between the two calls, so the reader can't count
    // on the position it finds.
    const auto format = still_format_of_file(file.get(), path.string());
    ASSERT_TRUE(format) << picture.name;
    EXPECT_EQ(*format, image_format_from_extension(path.string())) << picture.name;
    const auto header = read_still_header(file.get(), *format);
    ASSERT_TRUE(header) << picture.name;
    EXPECT_EQ(header->width, picture.width) << picture.name;
    EXPECT_EQ(header->height, picture.height) << picture.name;
    EXPECT_EQ(header->bytes_per_pixel, picture.bytes_per_pixel) << picture.name;
    // The next test rests on this: a declared picture within the limit would not be refused there.
    EXPECT_GT(header->decoded_bytes(), kDecodedPictureLimit) << picture.name;
  }
}

TEST(StillHeader, APictureClaimingTooMuchIsRefusedBeforeFfmpegOpensIt) {
  testing::TempDir dir;
  for (const testing::DeclaredPicture& picture : testing::declared_pictures()) {
    const fs::path path = picture.write_into(dir.path());
    const std::string refusal = "image too large: " + picture.size_text();
    // The counter is compared with its value before the three reads, not with zero, since other
    // tests in the process may have opened inputs already.
    const std::uint64_t opens = input_open_counts().opens;
    auto details = read_media_details(path.string());
    ASSERT_FALSE(details.ok()) << picture.name;
    EXPECT_EQ(details.error(), "无法打开输入文件: " + refusal) << picture.name;
    auto info = read_image_info(path.string());
    ASSERT_FALSE(info.ok()) << picture.name;
    EXPECT_EQ(info.error(), "无法解码图片: " + refusal) << picture.name;
    auto probe = probe_media_details(path.string());
    ASSERT_FALSE(probe.ok()) << picture.name;
    // The probe's error is searched for the refusal, not matched whole, so the words around it may
    // change without breaking this test.
    EXPECT_NE(probe.error().find(refusal), std::string::npos) << picture.name << ": " << probe.error();
    EXPECT_EQ(input_open_counts().opens, opens) << picture.name << ": FFmpeg opened the file";
  }
}

// A TGA is told by its name alone; other bytes under such a name are no picture to refuse.
TEST(StillHeader, OnlyATgaIsToldByItsName) {
  testing::TempDir dir;
  const fs::path text = dir / "notes.txt";
  const fs::path tga = dir / "notes.tga";
  // The temporary stream closes at the end of the statement, so the bytes are on disk before fopen
  // reads them.
  for (const fs::path& path : {text, tga}) std::ofstream(path) << "hello";
  // One handle on the text file serves both names below. The bytes are then the same in each call,
  // and the name is all that can change the answer.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(text.c_str(), "rb"));
  EXPECT_FALSE(still_format_of_file(file.get(), text.string()));
  EXPECT_EQ(still_format_of_file(file.get(), tga.string()), ImageFormat::Tga);
  // Five bytes are fewer than the 18 of a TGA header, so there is no size to hold against the
  // limit.
  EXPECT_TRUE(check_picture_header(file.get(), tga.string()).ok()) << "a header that does not read passes";
}

// ---------------------------------------------------------------- whether the data is whole

std::string le16_bytes(std::uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
// The low half goes first: 54 becomes 36 00 00 00 in hex.
std::string le32_bytes(std::uint32_t v) {
  return le16_bytes(v & 0xffff) + le16_bytes(static_cast<std::uint16_t>(v >> 16));
}

// The file and information headers of a BMP of `width` by `height` pixels of `bits`, its
// pixels right after them.
std::string bmp_head(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint32_t compression) {
  // The fields add up to the 54 bytes given as the pixel offset: 14 of file header and 40 of
  // information header. The file size and the image size stay zero, so the length the pixels need
  // has to come from the width, height and bits.
  return "BM" + le32_bytes(0) + le32_bytes(0) + le32_bytes(54) + le32_bytes(40) + le32_bytes(width) +
         le32_bytes(height) + le16_bytes(1) + le16_bytes(bits) + le32_bytes(compression) + std::string(20, '\0');
}

std::string tga_head(std::uint8_t type, std::uint16_t width, std::uint16_t height, std::string id = {}) {
  std::string head(18, '\0');
  // The first byte holds the id's length. The id itself follows the 18-byte header and pushes the
  // pixels back by as much, so "abc" makes them start at byte 21.
  head[0] = static_cast<char>(id.size());
  head[2] = static_cast<char>(type);
  head.replace(12, 2, le16_bytes(width));
  head.replace(14, 2, le16_bytes(height));
  head[16] = 24;
  return head + id;
}

// The values are ints, so bytes above 0x7F need no cast in a braced list, and zeros are kept where
// a plain string literal would end at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The header of a QOI of `width` x 1 pixels, RGB.
std::string qoi_head(std::uint8_t width) { return "qoif" + bytes({0, 0, 0, width, 0, 0, 0, 1, 3, 0}); }
// Seven zeros and a one. A zero byte is also a valid index chunk, so these bytes can turn up among
// the pixels, and finding them does not by itself prove the end.
const std::string kQoiEnd = bytes({0, 0, 0, 0, 0, 0, 0, 1});

struct DataCase {
  std::string name;
  ImageFormat format;
  std::string bytes;
  // The expected answer of the check. It is also true for formats the check leaves to their
  // decoder, such as the PNG case that is a bare signature.
  bool whole;
};

std::vector<DataCase> data_cases() {
  // Two rows need 12 + 9 = 21 bytes when the last one's padding may be absent, so 21 passes and 20
  // fails.
  const std::string bmp24 = bmp_head(3, 2, 24, 0);  // rows of 9 bytes padded to 12
  // In the run-length cases 2, 5 is a run of two pixels of index 5, 0, 0 ends a row, 0, 1 ends the
  // picture, and 0, 2 is a move by the two bytes after it. 0, 4 announces four pixels as they are,
  // of which the cut case holds two.
  const std::string rle8 = bmp_head(2, 2, 8, 1);    // a palette is no matter here
  const std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  // The lengths sit on either side of the edge. A 2x2 picture of 24 bits needs 12 bytes, a 16-bit
  // PGM 8, and a PBM nine pixels wide two bytes a row, so 4. In the run-length TGA 0x81 repeats
  // one pixel twice and 0x01 brings two as they are, making four. In the QOI cases 0xFE brings one
  // pixel and 0xC1 repeats it twice. With width 8, 0xFE and seven index chunks fill the picture
  // using the marker's own bytes, so a real marker must still follow.
  return {
      {"BMP with every row", ImageFormat::Bmp, bmp24 + std::string(24, 'x'), true},
      {"BMP without its last row's padding", ImageFormat::Bmp, bmp24 + std::string(21, 'x'), true},
      {"BMP a byte short of its last row", ImageFormat::Bmp, bmp24 + std::string(20, 'x'), false},
      {"BMP with no pixels", ImageFormat::Bmp, bmp24, false},
      {"run-length BMP to its end mark", ImageFormat::Bmp, rle8 + bytes({2, 5, 0, 0, 2, 5, 0, 1}), true},
      {"run-length BMP with its rows but no end mark", ImageFormat::Bmp, rle8 + bytes({2, 5, 0, 0, 2, 5, 0, 0}), true},
      {"run-length BMP moved past its last row", ImageFormat::Bmp, rle8 + bytes({2, 5, 0, 2, 0, 2}), true},
      {"run-length BMP cut after a row", ImageFormat::Bmp, rle8 + bytes({2, 5, 0, 0}), false},
      {"run-length BMP cut in its pixels as they are", ImageFormat::Bmp, rle8 + bytes({0, 4, 1, 2}), false},
      {"run-length BMP cut in a move", ImageFormat::Bmp, rle8 + bytes({0, 2, 1}), false},
      {"TGA with every pixel", ImageFormat::Tga, tga_head(2, 2, 2) + std::string(12, 'x'), true},
      {"TGA a byte short", ImageFormat::Tga, tga_head(2, 2, 2) + std::string(11, 'x'), false},
      {"TGA with an id field", ImageFormat::Tga, tga_head(2, 2, 2, "abc") + std::string(12, 'x'), true},
      {"TGA with an id field a byte short", ImageFormat::Tga, tga_head(2, 2, 2, "abc") + std::string(11, 'x'), false},
      {"run-length TGA", ImageFormat::Tga, tga_head(10, 2, 2) + bytes({0x81, 1, 2, 3, 0x01, 1, 2, 3, 4, 5, 6}), true},
      {"run-length TGA short of a packet", ImageFormat::Tga, tga_head(10, 2, 2) + bytes({0x81, 1, 2, 3}), false},
      {"run-length TGA cut in its pixels as they are", ImageFormat::Tga,
       tga_head(10, 2, 2) + bytes({0x81, 1, 2, 3, 0x01, 1, 2, 3, 4}), false},
      {"PPM", ImageFormat::Pnm, "P6\n# a comment\n2 2\n255\n" + std::string(12, 'x'), true},
      {"PPM a byte short", ImageFormat::Pnm, "P6\n2 2\n255\n" + std::string(11, 'x'), false},
      {"PPM with no pixels", ImageFormat::Pnm, "P6\n2 2\n255\n", false},
      {"16-bit PGM", ImageFormat::Pnm, "P5 2 2 65535\n" + std::string(8, 'x'), true},
      {"16-bit PGM a byte short", ImageFormat::Pnm, "P5 2 2 65535\n" + std::string(7, 'x'), false},
      {"PBM", ImageFormat::Pnm, "P4\n9 2\n" + std::string(4, 'x'), true},
      {"PBM a byte short", ImageFormat::Pnm, "P4\n9 2\n" + std::string(3, 'x'), false},
      {"PAM", ImageFormat::Pnm, pam + std::string(8, 'x'), true},
      {"PAM a byte short", ImageFormat::Pnm, pam + std::string(7, 'x'), false},
      {"PPM as text, its decoder's to judge", ImageFormat::Pnm, "P3\n2 2\n255\n1 2 3\n", true},
      // A pixel as it is, then a run of two: three pixels.
      {"QOI", ImageFormat::Qoi, qoi_head(3) + bytes({0xFE, 1, 2, 3, 0xC1}) + kQoiEnd, true},
      {"QOI with bytes after its end marker", ImageFormat::Qoi,
       qoi_head(3) + bytes({0xFE, 1, 2, 3, 0xC1}) + kQoiEnd + std::string(700, 'x') + kQoiEnd, true},
      {"QOI cut in its end marker", ImageFormat::Qoi, qoi_head(3) + bytes({0xFE, 1, 2, 3, 0xC1, 0, 0, 0}), false},
      {"QOI cut in its chunks", ImageFormat::Qoi, qoi_head(3) + bytes({0xFE, 1, 2}), false},
      {"QOI whose chunks stop a pixel short", ImageFormat::Qoi, qoi_head(4) + bytes({0xFE, 1, 2, 3, 0xC1}) + kQoiEnd,
       false},
      // Index chunks (zeros) and the marker's last byte as a pixel make eight pixels that
      // hold the marker's bytes; the file ends with them.
      {"QOI whose pixels hold the end marker's bytes, with none after them", ImageFormat::Qoi,
       qoi_head(8) + bytes({0xFE, 0, 0, 0}) + kQoiEnd.substr(1), false},
      {"QOI whose pixels hold the end marker's bytes", ImageFormat::Qoi,
       qoi_head(8) + bytes({0xFE, 0, 0, 0}) + kQoiEnd.substr(1) + kQoiEnd, true},
      {"QOI with a two-byte difference and a colour with alpha", ImageFormat::Qoi,
       qoi_head(3) + bytes({0xFF, 1, 2, 3, 4, 0x80, 0x88, 0x7F}) + kQoiEnd, true},
      {"QOI cut in its two-byte difference", ImageFormat::Qoi, qoi_head(3) + bytes({0xFF, 1, 2, 3, 4, 0x80}), false},
      {"PNG, its decoder's to judge", ImageFormat::Png, "\x89PNG\r\n\x1a\n", true},
  };
}

TEST(StillData, APictureShortOfWhatItsHeaderSaysIsToldFromItsBytes) {
  testing::TempDir dir;
  for (const DataCase& c : data_cases()) {
    SCOPED_TRACE(c.name);
    // The span borrows the case's string, which lives as long as the vector the loop runs over.
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    const Status in_memory = check_still_data(span, c.format);
    EXPECT_EQ(in_memory.ok(), c.whole) << (in_memory.ok() ? "" : in_memory.error());
    // The message names the format in capitals, as in "unexpected end of BMP data".
    const std::string refusal = "unexpected end of " + text::ascii_upper(image_format_name(c.format)) + " data";
    if (!in_memory.ok()) {
      EXPECT_EQ(in_memory.error(), refusal);
    }
    // The name has no extension and the format is passed in, so nothing here depends on the name.
    // Each case overwrites the file of the one before.
    const fs::path path = dir / "picture";
    std::ofstream(path, std::ios::binary) << c.bytes;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(file);
    // The overload for files has to agree with the one for memory.
    EXPECT_EQ(check_still_data(file.get(), c.format).ok(), c.whole) << "the file read otherwise than its bytes";
  }
}

// A picture the check refuses is refused by the image information before FFmpeg decodes it
// (a QOI's size is read from its header alone).
TEST(StillData, TheImageInformationRefusesACutPicture) {
  testing::TempDir dir;
  // The TGA holds 11 of its 12 pixel bytes. The QOI has one pixel of three before its marker:
  // taken as index chunks, two of the marker's zeros would fill the row and leave six bytes where
  // eight are due.
  const struct {
    std::string name, bytes, refusal;
  } cases[] = {
      {"cut.tga", tga_head(2, 2, 2) + std::string(11, 'x'), "unexpected end of TGA data"},
      {"cut.qoi", qoi_head(3) + bytes({0xFE, 1, 2, 3}) + kQoiEnd, "unexpected end of QOI data"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;
    const std::uint64_t opens = input_open_counts().opens;
    auto info = read_image_info(path.string());
    ASSERT_FALSE(info.ok()) << c.name;
    EXPECT_EQ(info.error(), "无法解码图片: " + c.refusal);
    EXPECT_EQ(input_open_counts().opens, opens) << "FFmpeg opened " << c.name;
  }
}

}  // namespace
}  // namespace nolu::media
