// Pictures past the decoders' limit are refused from their header before anything decodes
// them, on the FFmpeg road (details, cards, probes) as on the image reader's; and the
// decoders FFmpeg opens itself to read the first pictures get the program's pixel limit.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ipc/json.h"
#include "media/files/media_details.h"
#include "queue/child_process.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {
namespace fs = std::filesystem;

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_le16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put_le32(std::string& out, std::uint32_t value) {
  put_le16(out, value & 0xFFFF);
  put_le16(out, value >> 16);
}

void put_png_chunk(std::ofstream& file, const char* type, const std::string& data) {
  std::string chunk;
  put_be32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk += type;
  chunk += data;
  const auto* typed = reinterpret_cast<const Bytef*>(chunk.data() + 4);
  put_be32(chunk, static_cast<std::uint32_t>(crc32(0, typed, static_cast<uInt>(data.size() + 4))));
  file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

std::string png_header(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour) {
  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  for (std::uint8_t b : {depth, colour, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
    header.push_back(static_cast<char>(b));
  return header;
}

// One row deflated with a full flush, which empties the compressor's window: every row
// alike that follows gives the same bytes.
std::string deflate_row(z_stream& zs, std::vector<Bytef>& row) {
  std::vector<Bytef> out(1 << 16);
  std::string bytes;
  zs.next_in = row.data();
  zs.avail_in = static_cast<uInt>(row.size());
  do {
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
    bytes.append(reinterpret_cast<const char*>(out.data()), out.size() - zs.avail_out);
  } while (zs.avail_out == 0);
  return bytes;
}

// A whole, valid black PNG of 16000x16000 16-bit RGBA (2 GB decoded), deflated row by row:
// about 9 MB on disk. The rows are all alike, so the second row's bytes stand for every later
// one; the stream ends with an empty last block and the checksum of all the rows.
fs::path huge_deep_png(const fs::path& path) {
  constexpr std::uint32_t kSide = 16000;
  std::vector<Bytef> row(1 + std::size_t{kSide} * 8, 0);  // filter byte "none", then the pixels
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, Z_BEST_SPEED), Z_OK);
  std::string idat = deflate_row(zs, row);  // with the stream's header
  const std::string again = deflate_row(zs, row);
  deflateEnd(&zs);
  const uLong row_sum = adler32(1, row.data(), static_cast<uInt>(row.size()));
  uLong sum = row_sum;
  for (std::uint32_t y = 1; y < kSide; ++y) {
    idat += again;
    sum = adler32_combine(sum, row_sum, static_cast<z_off_t>(row.size()));
  }
  idat += std::string("\x03\x00", 2);  // the last block: empty, fixed codes
  put_be32(idat, static_cast<std::uint32_t>(sum));
  std::ofstream file(path, std::ios::binary);
  file.write("\x89PNG\r\n\x1a\n", 8);
  put_png_chunk(file, "IHDR", png_header(kSide, kSide, 16, 6));
  put_png_chunk(file, "IDAT", idat);
  put_png_chunk(file, "IEND", "");
  return path;
}

// Files whose header alone declares a picture past the limit (no pixel data follows).
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path png_declaring(const fs::path& path, std::uint32_t side, std::uint8_t depth, std::uint8_t colour) {
  std::ofstream file(path, std::ios::binary);
  file.write("\x89PNG\r\n\x1a\n", 8);
  put_png_chunk(file, "IHDR", png_header(side, side, depth, colour));
  put_png_chunk(file, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  put_png_chunk(file, "IEND", "");
  return path;
}

fs::path gif_declaring(const fs::path& path, std::uint32_t side) {
  std::string bytes = "GIF89a";
  put_le16(bytes, side);
  put_le16(bytes, side);
  bytes += std::string("\x00\x00\x00\x3b", 4);  // no colour table, then the trailer
  write_bytes(path, bytes);
  return path;
}

fs::path qoi_declaring(const fs::path& path, std::uint32_t side) {
  std::string bytes = "qoif";
  put_be32(bytes, side);
  put_be32(bytes, side);
  bytes += std::string("\x04\x00", 2);
  bytes += std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8);  // the end marker
  write_bytes(path, bytes);
  return path;
}

// Every road to FFmpeg reads the header first: the refusal names the size, whatever the
// file is called.
TEST(PictureLimit, DetailsRefuseAPictureFromItsHeader) {
  testing::TempDir dir;
  struct Case {
    fs::path file;
    std::string size;
  };
  const Case cases[] = {
      {png_declaring(dir / "deep.png", 16000, 16, 6), "16000x16000"},
      {png_declaring(dir / "named_as_video.mp4", 16000, 16, 6), "16000x16000"},
      {png_declaring(dir / "grey.png", 30000, 8, 0), "30000x30000"},
      {gif_declaring(dir / "screen.gif", 20000), "20000x20000"},
      {qoi_declaring(dir / "wide.qoi", 20000), "20000x20000"},
  };
  for (const Case& c : cases) {
    auto details = read_media_details(c.file.string());
    ASSERT_FALSE(details.ok()) << c.file;
    EXPECT_EQ(details.error(), "无法打开输入文件: image too large: " + c.size) << c.file;
  }
}

// A picture within the limit still reads, also on the FFmpeg road.
TEST(PictureLimit, APictureWithinTheLimitStillReads) {
  testing::TempDir dir;
  const fs::path small = png_declaring(dir / "small.png", 64, 16, 6);
  auto details = read_media_details(small.string());
  ASSERT_TRUE(details.ok()) << details.error();
  ASSERT_EQ(details->streams.size(), 1u);
}

// A format only FFmpeg reads the size of: its decoder in the stream information read stops
// at the program's pixel limit (13000x13000 is past it) instead of taking the size.
TEST(PictureLimit, TheStreamInformationDecoderKeepsThePixelLimit) {
  testing::TempDir dir;
  constexpr std::uint32_t kSide = 13000;
  std::string bmp = "BM";
  put_le32(bmp, 54 + 4);  // file size: headers and one row's worth of nothing
  put_le32(bmp, 0);
  put_le32(bmp, 54);
  put_le32(bmp, 40);
  put_le32(bmp, kSide);
  put_le32(bmp, kSide);
  put_le16(bmp, 1);
  put_le16(bmp, 24);
  for (int i = 0; i < 6; ++i) put_le32(bmp, 0);
  bmp += std::string(4, '\0');
  const fs::path file = dir / "wide.bmp";
  write_bytes(file, bmp);
  auto details = read_media_details(file.string());
  if (!details.ok()) GTEST_SKIP() << "FFmpeg gives no details: " << details.error();
  ASSERT_EQ(details->streams.size(), 1u);
  EXPECT_NE(details->streams[0].width.value_or(0), kSide);
}

std::uint64_t peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  return 0;
}

// Four whole pictures of 2 GB each in one batch of cards, read a few at a time: each is
// refused from its header, and the process that answers never holds one decoded.
TEST(PictureLimit, ABatchOfHugePicturesIsRefusedWithoutDecodingThem) {
  testing::TempDir dir;
  const fs::path first = huge_deep_png(dir / "deep0.png");
  std::vector<std::string> paths = {first.string()};
  for (int i = 1; i < 4; ++i) {
    const fs::path copy = dir / ("deep" + std::to_string(i) + ".png");
    fs::copy_file(first, copy);
    paths.push_back(copy.string());
  }
  testing::TempDir home;
  queue::testing::Child child(
      {(testing::build_bin_dir() / "nolu-dev").string(), "--home", home.path().string(), "session"}, true);
  ASSERT_TRUE(child.started());
  auto card_batch = [&](const std::vector<std::string>& batch) {
    EXPECT_TRUE(child.write_line("probe_media_card_batch '" + ipc::write_json(ipc::Json{{"paths", batch}}) + "'"));
    for (;;) {
      auto line = child.next_line(std::chrono::seconds(120));
      if (!line) return std::string("no answer");
      if (line->rfind("{\"error\":", 0) == 0 || line->rfind("{\"answer\":", 0) == 0) return *line;
    }
  };
  const std::string refusal = "image too large: 16000x16000";
  EXPECT_NE(card_batch(paths).find(refusal), std::string::npos);
  for (const std::string& path : paths) EXPECT_NE(card_batch({path}).find(refusal), std::string::npos) << path;
  EXPECT_LT(peak_resident_kib(child.pid()), 600u * 1024);
  child.close_input();
  child.wait_exit();
}

}  // namespace
}  // namespace nolu::media
