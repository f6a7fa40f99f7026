// The EXIF directory walk and the containers it is found in, on blocks and files built
// byte by byte, so that damaged layouts can be made on purpose.
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "media/picture/image_info.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {
namespace fs = std::filesystem;

std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }
std::string be16(std::uint32_t v) { return {static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }

enum Type : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

// One directory entry; `value` is the 4-byte value field (inline value or offset), raw.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::string value;
};

Entry inline_short(std::uint16_t tag, std::uint16_t v) { return {tag, kShort, 1, le16(v) + le16(0)}; }
Entry inline_long(std::uint16_t tag, std::uint32_t v) { return {tag, kLong, 1, le32(v)}; }

std::string directory(const std::vector<Entry>& entries, std::uint32_t next) {
  std::string out = le16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) out += le16(e.tag) + le16(e.type) + le32(e.count) + e.value;
  return out + le32(next);
}

// A little-endian TIFF structure: the header (first directory at 8), then `parts` placed
// at their offsets, zeros between them.
std::string tiff(const std::vector<std::pair<std::uint32_t, std::string>>& parts) {
  std::string out = std::string("II*\0", 4) + le32(8);
  for (const auto& [at, bytes] : parts) {
    if (out.size() < at + bytes.size()) out.resize(at + bytes.size(), '\0');
    out.replace(at, bytes.size(), bytes);
  }
  return out;
}

ipc::TagMap tags_of(const std::string& block) {
  return exif_tags_of_block(reinterpret_cast<const unsigned char*>(block.data()), block.size());
}

// Primary directory at 8 (Make, the Exif and GPS pointers, the thumbnail at 200), the Exif
// directory at 100 with the Interoperability pointer, GPS at 140, Interoperability at 170.
std::string whole_block() {
  return tiff({
      {8, directory({{0x010F, kAscii, 4, std::string("Abc\0", 4)}, inline_long(0x8769, 100), inline_long(0x8825, 140)},
                    200)},
      {100, directory({inline_short(59932, 7), inline_long(0xA005, 170)}, 0)},
      {140, directory({{0x0000, kByte, 4, std::string("\2\3\0\0", 4)}}, 0)},
      {170, directory({{0x0001, kAscii, 4, std::string("R98\0", 4)}}, 0)},
      {200, directory({inline_long(0x0201, 1234), inline_long(0x0202, 56)}, 0)},
  });
}

TEST(ExifFields, EveryDirectoryWithItsPointersAndTheThumbnailsPlace) {
  const ipc::TagMap expected = {
      {"exif.Make", "Abc"},
      {"exif.ExifIFDPointer", "100"},
      {"exif.GPSInfoIFDPointer", "140"},
      {"exif.Tag(Exif, 59932)", "7"},
      {"exif.InteroperabilityIFDPointer", "170"},
      {"exif.GPSVersionID", "2"},
      {"exif.InteroperabilityIndex", "R98"},
      {"exif.JPEGInterchangeFormat", "1234"},
      {"exif.JPEGInterchangeFormatLength", "56"},
  };
  EXPECT_EQ(tags_of(whole_block()), expected);
  EXPECT_EQ(tags_of("Exif" + std::string(2, '\0') + whole_block()), expected);
}

// Standard names only: a tag the standard does not define, or one found in a directory
// that does not define it, is written by its number.
TEST(ExifFields, StandardTagNames) {
  const std::string block = tiff({
      {8, directory({inline_long(0x8769, 40), inline_long(0x8825, 100)}, 0)},
      {40, directory(
               {inline_short(0x8827, 400), inline_short(0xEA1C, 1), {0x9290, kAscii, 3, std::string("12\0\0", 4)}}, 0)},
      {100, directory({inline_short(0x0002 + 0x0100, 5), inline_short(0x001E, 1)}, 0)},
  });
  const ipc::TagMap expected = {
      {"exif.ExifIFDPointer", "40"},  {"exif.GPSInfoIFDPointer", "100"}, {"exif.PhotographicSensitivity", "400"},
      {"exif.Tag(Exif, 59932)", "1"}, {"exif.SubSecTime", "12"},         {"exif.Tag(Gps, 258)", "5"},
      {"exif.GPSDifferential", "1"},
  };
  EXPECT_EQ(tags_of(block), expected);
}

TEST(ExifFields, BigEndianValuesInlineAndOutOfLine) {
  // ImageWidth 640 (SHORT, inline), XResolution 300/1 (RATIONAL at 26), ResolutionUnit 3.
  std::string block = std::string("MM\0*", 4) + be32(8);
  block += be16(3);
  block += be16(0x0100) + be16(kShort) + be32(1) + be16(640) + be16(0);
  block += be16(0x011A) + be16(kRational) + be32(1) + be32(50);
  block += be16(0x0128) + be16(kShort) + be32(1) + be16(3) + be16(0);
  block += be32(0);
  block += be32(300) + be32(1);
  ASSERT_EQ(block.size(), 58u);
  const ipc::TagMap expected = {{"exif.ImageWidth", "640"},
                                {"exif.XResolution", "300.0000"},
                                {"exif.ResolutionUnit", "3"},
                                {"dpi_x", "300.00"},
                                {"dpi_unit", "cm"}};
  EXPECT_EQ(tags_of(block), expected);
}

// Any damage anywhere in the block leaves no entries at all.
TEST(ExifFields, DamagedBlocksGiveNothing) {
  const std::string good_ifd0 = directory({{0x010F, kAscii, 4, std::string("Abc\0", 4)}}, 0);
  struct Case {
    const char* name;
    std::string block;
  };
  const std::vector<Case> cases = {
      {"no TIFF header", std::string("XX*\0", 4) + le32(8) + good_ifd0},
      {"header cut short", std::string("II*\0", 4)},
      {"first directory past the end", std::string("II*\0", 4) + le32(4000)},
      {"directory count larger than the bytes left", tiff({{8, le16(20) + le16(0x010F)}})},
      {"value offset past the end", tiff({{8, directory({{0x011A, kRational, 1, le32(60)}}, 0)}})},
      {"value length beyond 32 bits", tiff({{8, directory({{0x011A, kRational, 0x40000000, le32(8)}}, 0)}})},
      {"thumbnail directory is the primary one", tiff({{8, directory({inline_short(0x0100, 1)}, 8)}})},
      {"Exif pointer back to the primary directory", tiff({{8, directory({inline_long(0x8769, 8)}, 0)}})},
      {"Interoperability pointer to its own directory",
       tiff({{8, directory({inline_long(0x8769, 40)}, 0)}, {40, directory({inline_long(0xA005, 40)}, 0)}})},
      {"GPS pointer past the end", tiff({{8, directory({inline_long(0x8825, 0xFFFFFFF0)}, 0)}})},
      {"damaged thumbnail directory", tiff({{8, directory({inline_short(0x0100, 1)}, 60)}, {60, le16(9)}})},
  };
  for (const Case& c : cases) EXPECT_TRUE(tags_of(c.block).empty()) << c.name;
}

TEST(ExifFields, SecondPointerOfAKindIsAPlainField) {
  // The thumbnail's own Exif pointer (to 150) is kept as a field but not followed.
  const std::string block = tiff({
      {8, directory({inline_long(0x8769, 100)}, 60)},
      {60, directory({inline_long(0x8769, 150)}, 0)},
      {100, directory({inline_short(59932, 1)}, 0)},
      {150, directory({inline_short(59933, 2)}, 0)},
  });
  const ipc::TagMap expected = {{"exif.ExifIFDPointer", "150"}, {"exif.Tag(Exif, 59932)", "1"}};
  EXPECT_EQ(tags_of(block), expected);
}

// ---------------------------------------------------------------- containers

std::string box(const std::string& type, const std::string& payload) {
  return be32(static_cast<std::uint32_t>(payload.size() + 8)) + type + payload;
}
std::string full_box(const std::string& type, int version, const std::string& payload) {
  return box(type, std::string(1, static_cast<char>(version)) + std::string(3, '\0') + payload);
}

// Item entries of version 2: id, protection index, type, then the item's name (empty here).
std::string exif_item_info(std::uint16_t id) {
  const std::string no_name(1, '\0');
  return full_box("iinf", 0,
                  be16(2) + full_box("infe", 2, be16(1) + be16(0) + "hvc1" + no_name) +
                      full_box("infe", 2, be16(id) + be16(0) + "Exif" + no_name));
}

// The Exif item's payload: the offset of the TIFF header after "Exif\0\0", then both.
std::string exif_item() { return be32(6) + "Exif" + std::string(2, '\0') + whole_block(); }

// An iloc of version 0 (4-byte offsets and lengths) naming one extent for item `id`.
std::string file_location(std::uint16_t id, std::uint32_t offset, std::uint32_t length) {
  return full_box("iloc", 0,
                  "\x44" + std::string(1, '\0') + be16(1) + be16(id) + be16(0) + be16(1) + be32(offset) + be32(length));
}

// A HEIF file whose Exif item lies in mdat, at the end of the file.
std::string heif_in_mdat(std::uint32_t declared_length_extra = 0) {
  const std::string ftyp = box("ftyp", "heic" + be32(0) + "mif1heic");
  const std::string item = exif_item();
  // The meta box's size does not depend on the offsets written into it.
  const std::size_t meta_size = full_box("meta", 0, exif_item_info(2) + file_location(2, 0, 0)).size();
  const auto item_at = static_cast<std::uint32_t>(ftyp.size() + meta_size + 8);
  const std::string meta =
      full_box("meta", 0, exif_item_info(2) + file_location(2, item_at, item.size() + declared_length_extra));
  return ftyp + meta + box("mdat", item);
}

// A HEIF file whose Exif item lies in the meta box's idat (iloc version 1, method 1).
std::string heif_in_idat() {
  const std::string item = exif_item();
  const std::string location = full_box("iloc", 1,
                                        "\x44" + std::string(1, '\0') + be16(1) + be16(5) + be16(1) + be16(0) +
                                            be16(1) + be32(0) + be32(static_cast<std::uint32_t>(item.size())));
  return box("ftyp", "mif1" + be32(0) + "mif1") + full_box("meta", 0, exif_item_info(5) + location + box("idat", item));
}

std::string png_chunk(const std::string& type, const std::string& data, std::uint32_t declared_extra = 0) {
  return be32(static_cast<std::uint32_t>(data.size()) + declared_extra) + type + data + be32(0);  // CRC not read
}

std::string png_with_exif(std::uint32_t declared_extra = 0) {
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", std::string(13, '\0')) +
         png_chunk("eXIf", whole_block(), declared_extra) + png_chunk("IEND", "");
}

// The ICC profile's first field is its own length.
const std::string kWellFormedIcc = be32(8) + "abcd";

std::string webp_with_exif(const std::string& icc = kWellFormedIcc, std::uint32_t declared_extra = 0) {
  auto chunk = [](const std::string& type, const std::string& data, std::uint32_t extra) {
    return type + le32(static_cast<std::uint32_t>(data.size()) + extra) + data +
           (data.size() % 2 ? std::string(1, '\0') : "");
  };
  const std::string body = "WEBP" + chunk("ICCP", icc, 0) + chunk("EXIF", whole_block(), declared_extra);
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string cut(std::string bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

TEST(ExifContainers, BlockFoundInEachContainer) {
  struct Case {
    const char* name;
    std::string bytes;
    bool has_exif;
  };
  std::string damaged_heif = heif_in_mdat();
  damaged_heif.resize(damaged_heif.size() - 10);  // the item's extent now runs past the end
  std::string no_exif_item = heif_in_mdat();
  no_exif_item.replace(no_exif_item.find("Exif"), 4, "mime");
  const std::vector<Case> cases = {
      {"tiff", whole_block(), true},
      {"png", png_with_exif(), true},
      {"png, eXIf length past the end", png_with_exif(0x7FFFFF00), false},
      {"png, file cut inside the eXIf chunk", cut(png_with_exif(), 40), false},
      {"png, signature only", "\x89PNG\r\n\x1a\n", false},
      {"webp", webp_with_exif(), true},
      {"webp, EXIF length past the end", webp_with_exif(kWellFormedIcc, 0x7FFFFF00), false},
      {"webp, file cut inside the EXIF chunk", cut(webp_with_exif(), 40), false},
      {"webp, header only", "RIFF" + le32(4) + "WEBP", false},
      // One damaged part of the file's metadata makes all of it unreadable.
      {"webp, ICC profile whose length field lies", webp_with_exif("abc"), false},
      {"heif, item in mdat", heif_in_mdat(), true},
      // Only items that lie in the file itself are read.
      {"heif, item in the meta box's own data", heif_in_idat(), false},
      {"heif, extent longer than the file", heif_in_mdat(1000), false},
      {"heif, file cut inside the item", damaged_heif, false},
      {"heif, no item of type Exif", no_exif_item, false},
      {"heif, meta box larger than the file", box("ftyp", "heic") + be32(4000) + "meta" + std::string(8, '\0'), false},
      {"unknown container", "hello, not a picture", false},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    const fs::path path = dir / "file.bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    const ipc::TagMap tags = exif_tags_of_file(path.string());
    if (c.has_exif) {
      EXPECT_EQ(tags.size(), 9u) << c.name;
      EXPECT_EQ(tags.count("exif.JPEGInterchangeFormatLength"), 1u) << c.name;
      for (const auto& [key, value] : ipc::TagMap{{"exif.Make", "Abc"},
                                                  {"exif.Tag(Exif, 59932)", "7"},
                                                  {"exif.GPSVersionID", "2"},
                                                  {"exif.InteroperabilityIndex", "R98"},
                                                  {"exif.JPEGInterchangeFormatLength", "56"}})
        EXPECT_EQ(tags.count(key) ? tags.at(key) : "(none)", value) << c.name << ": " << key;
    } else {
      EXPECT_TRUE(tags.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace nolu::media
