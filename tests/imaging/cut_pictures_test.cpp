// Pictures whose data ends before the picture does (a cut download, a header that promises
// more than the file holds) are refused by the picture jobs and by the card, as the formats
// with checks of their own (PNG, WebP, GIF, TIFF, QOI) are, instead of coming out finished
// with black or grey regions; the whole files still convert and show in the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "imaging/thumbnail.h"
#include "image_fixtures.h"
#include "media/files/media_card.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;

constexpr std::string_view kJobRefusal = "无法打开图片文件: ";
constexpr std::string_view kCardRefusal = "Image decode failed: ";

std::string whole_bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path written_as(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::uint32_t le32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

void put_le32_at(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// ffmpeg writes no run-length BMP: its 8-bit palette BMP, each row coded as runs of one
// colour, ended by the end-of-row and end-of-picture marks.
fs::path run_length_bmp(const fs::path& palette_bmp, const fs::path& made) {
  std::string file = whole_bytes_of(palette_bmp);
  const std::uint32_t pixels_at = le32_at(file, 10), width = le32_at(file, 18), height = le32_at(file, 22);
  const std::size_t stride = (width + 3) / 4 * 4;
  std::string runs;
  for (std::uint32_t y = 0; y < height; ++y) {
    const char* row = file.data() + pixels_at + y * stride;
    for (std::uint32_t x = 0; x < width;) {
      std::uint32_t n = 1;
      while (x + n < width && n < 255 && row[x + n] == row[x]) ++n;
      runs += static_cast<char>(n);
      runs += row[x];
      x += n;
    }
    runs += std::string("\0\0", 2);
  }
  runs += std::string("\0\1", 2);
  std::string header = file.substr(0, pixels_at);
  put_le32_at(header, 2, static_cast<std::uint32_t>(header.size() + runs.size()));
  put_le32_at(header, 30, 1);  // RLE8
  put_le32_at(header, 34, static_cast<std::uint32_t>(runs.size()));
  return written_as(made, header + runs);
}

struct Source {
  std::string name;
  fs::path file;
};

std::vector<Source> sources(const fs::path& dir) {
  const auto made = [](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return nolu::testing::media_fixture("cut_source_" + name, args);
  };
  return {
      {"BMP", made("plain.bmp", {})},
      {"run-length BMP", run_length_bmp(made("palette.bmp", {"-pix_fmt", "pal8"}), dir / "rle8.bmp")},
      {"TGA", made("plain.tga", {"-rle", "0"})},
      {"run-length TGA", made("rle.tga", {"-rle", "1"})},
      {"PPM", made("plain.ppm", {})},
      {"16-bit PGM", made("grey16.pgm", {"-pix_fmt", "gray16be"})},
      {"JPEG", made("plain.jpg", {})},
  };
}

job::JobResult<ipc::MediaDetails> convert(const fs::path& input, const fs::path& output, EventLog& log) {
  ipc::ImageConversionParams params;
  params.input_path = input.string();
  params.output_path = output.string();
  params.format = "png";
  return convert_image(params, log.sink());
}

job::JobResult<ipc::MediaDetails> compress(const fs::path& input, const fs::path& output, EventLog& log) {
  ipc::ImageCompressionArgs args;
  args.input_path = input.string();
  args.output_path = output.string();
  args.format = "png";
  args.quality = 60;
  return compress_image(args, log.sink());
}

bool completed(const EventLog& log) {
  return std::any_of(log.events.begin(), log.events.end(),
                     [](const EventLog::Event& e) { return e.type == "complete"; });
}

void expect_refused_by_the_jobs(const fs::path& cut, const fs::path& out) {
  for (auto* job : {&convert, &compress}) {
    EventLog log;
    const fs::path written = out / (cut.stem().string() + (job == &convert ? "_converted.png" : "_compressed.png"));
    auto result = job(cut, written, log);
    ASSERT_FALSE(result.ok()) << (job == &convert ? "conversion" : "compression") << " finished";
    EXPECT_TRUE(result.error().text().starts_with(kJobRefusal)) << result.error();
    EXPECT_FALSE(completed(log));
    EXPECT_FALSE(fs::exists(written));
  }
}

TEST(CutPictures, EveryCutIsRefusedByTheJobsAndTheCardAndTheWholeFileConverts) {
  nolu::testing::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  for (const Source& source : sources(dir.path())) {
    SCOPED_TRACE(source.name);
    ASSERT_FALSE(source.file.empty());
    {
      EventLog log;
      auto whole = convert(source.file, out / ("whole_" + source.file.stem().string() + ".png"), log);
      ASSERT_TRUE(whole.ok()) << whole.error();
      EXPECT_TRUE(completed(log) || log.events.empty());
      // A TGA, whose bytes name no format, is known by its name in the card too.
      ThumbnailService thumbnails(dir / "whole_cards");
      auto card = media::probe_media_card(source.file.string(), std::nullopt, thumbnails.provider());
      ASSERT_TRUE(card.ok()) << card.error();
      ASSERT_TRUE(card->thumbnail.has_value());
      EXPECT_EQ(card->thumbnail->source_width, 64u);
    }
    const std::string bytes = whole_bytes_of(source.file);
    for (const double kept : {0.5, 0.9}) {
      SCOPED_TRACE("cut to " + std::to_string(kept));
      const fs::path cut = written_as(
          dir / ("cut" + std::to_string(static_cast<int>(kept * 100)) + "_" + source.file.filename().string()),
          bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * kept)));
      expect_refused_by_the_jobs(cut, out);

      // The card reads the page's picture kinds (BMP, JPEG) through the image reader and
      // the others (TGA, PNM) through FFmpeg: both refuse the cut file alike.
      ThumbnailService thumbnails(dir / "cards");
      auto card = media::probe_media_card(cut.string(), std::nullopt, thumbnails.provider());
      ASSERT_FALSE(card.ok()) << "the card showed a cut " << source.name;
      EXPECT_TRUE(card.error().starts_with(kCardRefusal)) << card.error();
      // The thumbnail asked of a file as a video's takes the FFmpeg road too; a JPEG's end
      // is only found by decoding it, which the image reader's road does.
      if (source.name == "JPEG") continue;
      auto frame = media::decode_video_thumbnail_frame(cut.string(), 32, 32, "contain", "cut_frame",
                                                       direct_thumbnail_provider(dir / "frames"));
      ASSERT_FALSE(frame.ok()) << "a frame of a cut " << source.name;
      EXPECT_TRUE(frame.error().starts_with(kCardRefusal)) << frame.error();
    }
  }
}

// A 4 KB BMP whose header claims 11000 by 11000 pixels is refused from its header, before
// a picture of that size is made.
TEST(CutPictures, ABmpHeaderPromisingMoreThanTheFileHoldsIsRefused) {
  nolu::testing::TempDir dir;
  std::string bytes = whole_bytes_of(sources(dir.path()).front().file).substr(0, 4096);
  put_le32_at(bytes, 18, 11000);
  put_le32_at(bytes, 22, 11000);
  expect_refused_by_the_jobs(written_as(dir / "claimed.bmp", bytes), dir.path());
}

}  // namespace
}  // namespace nolu::imaging
