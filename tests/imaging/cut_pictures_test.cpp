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
#include <tuple>
#include <vector>

#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/thumbnail.h"
#include "image_fixtures.h"
#include "media/files/media_card.h"
#include "media/picture/image_info.h"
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
      {"QOI", made("plain.qoi", {})},
  };
}

job::JobResult<ipc::MediaDetails> convert(const fs::path& input, const fs::path& output, EventLog& log) {
  ipc::ImageConversionParams params;
  params.input_path = input.string();
  params.output_path = output.string();
  params.format = "png";
  return convert_image(params, log.sink());
}

// The conversion with a picture drawn over it: the watermark task's road for a picture.
job::JobResult<ipc::MediaDetails> convert_with_mark(const fs::path& input, const fs::path& output, EventLog& log) {
  ipc::ImageConversionParams params;
  params.input_path = input.string();
  params.output_path = output.string();
  params.format = "png";
  ipc::ImageWatermark image;
  image.path = testing::alpha_png().string();
  image.scale = 1;
  image.opacity = 1;
  image.x = "0";
  image.y = "0";
  params.watermark = ipc::WatermarkConfig{std::nullopt, image};
  return convert_image(params, log.sink());
}

job::JobResult<ipc::MediaDetails> compress(const fs::path& input, const fs::path& output, EventLog& log) {
  ipc::ImageCompressionArgs args;
  args.input_path = input.string();
  args.output_path = output.string();
  args.format = output.extension() == ".jpg" ? "jpg" : "png";
  args.quality = 30;  // a compression no smaller than its source is refused
  return compress_image(args, log.sink());
}

bool completed(const EventLog& log) {
  return std::any_of(log.events.begin(), log.events.end(),
                     [](const EventLog::Event& e) { return e.type == "complete"; });
}

struct StillJob {
  const char* name;
  job::JobResult<ipc::MediaDetails> (*run)(const fs::path& input, const fs::path& output, EventLog& log);
  const char* extension;
};
constexpr StillJob kStillJobs[] = {
    {"conversion", &convert, ".png"}, {"compression", &compress, ".jpg"}, {"watermark", &convert_with_mark, ".png"}};

void expect_refused_by_the_jobs(const fs::path& cut, const fs::path& out) {
  for (const StillJob& job : kStillJobs) {
    EventLog log;
    const fs::path written = out / (cut.stem().string() + "_" + job.name + job.extension);
    auto result = job.run(cut, written, log);
    ASSERT_FALSE(result.ok()) << "the " << job.name << " finished";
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

// ---------------------------------------------------------------- a JPEG's scan ending early

// The offsets of a JPEG's markers of the codes from `first` to `last`, in order.
std::vector<std::size_t> jpeg_markers(const std::string& jpeg, std::uint8_t first, std::uint8_t last) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    const auto code = static_cast<std::uint8_t>(jpeg[i + 1]);
    if (static_cast<std::uint8_t>(jpeg[i]) == 0xFF && code >= first && code <= last) found.push_back(i);
  }
  return found;
}

std::string claiming_size(std::string jpeg, std::uint16_t width, std::uint16_t height) {
  const std::size_t frame = jpeg_markers(jpeg, 0xC0, 0xC0).at(0);
  jpeg[frame + 5] = static_cast<char>(height >> 8), jpeg[frame + 6] = static_cast<char>(height);
  jpeg[frame + 7] = static_cast<char>(width >> 8), jpeg[frame + 8] = static_cast<char>(width);
  return jpeg;
}

struct ScanCase {
  std::string name;
  std::string bytes;
  bool refused;
  std::uint32_t width, height;
};

// libjpeg decodes a scan whose data ends early as grey padding, with only a warning. A
// file whose scan meets its end (or any marker the decoder cannot read past) with more
// than its last row of blocks still to read is refused; what camera files carry still
// decodes: a scan short in its last row, stray bytes before a marker, a damaged restart
// interval the decoder picks the data up again after.
std::vector<ScanCase> scan_cases() {
  // ffmpeg's baseline JPEG, no restart markers; 2.8 KB.
  const std::string plain = whole_bytes_of(
      nolu::testing::media_fixture("scan_72x40.jpg", {"-f", "lavfi", "-i", "testsrc=size=72x40", "-frames:v", "1"}));
  const std::string end = plain.substr(plain.size() - 2);
  const std::string before_end = plain.substr(0, plain.size() - 2);
  const std::size_t scan = jpeg_markers(plain, 0xDA, 0xDA).at(0);
  // Four rows of blocks, a restart marker after each but the last.
  const std::string restarts = whole_bytes_of(testing::restart_jpeg());
  const std::vector<std::size_t> rst = jpeg_markers(restarts, 0xD0, 0xD7);
  EXPECT_EQ(rst.size(), 3u);
  const std::size_t second_interval = rst.at(0) + 2, middle = (second_interval + rst.at(1)) / 2;
  std::string overwritten = restarts, fake_marker = restarts;
  overwritten.replace(middle, 6, std::string(6, '\x55'));
  fake_marker.replace(middle, 2, "\xFF\x12");
  return {
      {"a 72x40 JPEG whose frame header claims 11000x11000", claiming_size(plain, 11000, 11000), true, 0, 0},
      {"cut after its first two rows, its end marker kept", restarts.substr(0, rst.at(1)) + end, true, 0, 0},
      {"a few scan bytes cut before its end marker", before_end.substr(0, before_end.size() - 6) + end, false, 72, 40},
      {"stray bytes before its end marker", before_end + std::string(16, '\x12') + end, false, 72, 40},
      {"stray bytes before its scan", plain.substr(0, scan) + "\x01\x02\x03" + plain.substr(scan), false, 72, 40},
      {"a restart interval's data lost", restarts.substr(0, second_interval) + restarts.substr(rst.at(1)), false, 72,
       64},
      {"a restart interval's bytes overwritten", overwritten, false, 72, 64},
      {"a restart interval holding a marker's bytes", fake_marker, false, 72, 64},
      {"a restart marker lost", restarts.substr(0, rst.at(1)) + restarts.substr(rst.at(1) + 2), false, 72, 64},
  };
}

TEST(CutPictures, AJpegScanEndingBeforeItsLastRowIsRefusedEverywhereAndCameraDamageIsNot) {
  nolu::testing::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const std::string refusal = "Corrupt JPEG data: premature end of data segment";
  int index = 0;
  for (const ScanCase& c : scan_cases()) {
    SCOPED_TRACE(c.name);
    const fs::path file = written_as(dir / ("case" + std::to_string(index++) + ".jpg"), c.bytes);
    ThumbnailService thumbnails(dir / "cards");
    auto card = media::probe_media_card(file.string(), std::nullopt, thumbnails.provider());
    auto info = media::read_image_info(file.string());
    media::ThumbnailRequest request;
    request.width = 32;
    request.height = 32;
    request.fit_mode = "contain";
    request.cache_key = "case" + std::to_string(index);
    auto thumbnail = decode_image_thumbnail_source(file.string(), request, dir / "thumbnails");
    if (c.refused) {
      for (const StillJob& job : kStillJobs) {
        EventLog log;
        auto result = job.run(file, out / (file.stem().string() + "_" + job.name + job.extension), log);
        ASSERT_FALSE(result.ok()) << "the " << job.name << " finished";
        EXPECT_EQ(result.error().text(), std::string(kJobRefusal) + refusal) << job.name;
      }
      ASSERT_FALSE(card.ok()) << "the card showed it";
      EXPECT_EQ(card.error(), std::string(kCardRefusal) + refusal);
      ASSERT_FALSE(info.ok()) << "the information gave " << info->streams.at(0).width.value_or(0);
      EXPECT_EQ(info.error(), "无法解码图片: " + refusal);
      ASSERT_FALSE(thumbnail.ok()) << "a thumbnail was made";
      EXPECT_EQ(thumbnail.error(), std::string(kCardRefusal) + refusal);
      continue;
    }
    for (const StillJob& job : kStillJobs) {
      EventLog log;
      const fs::path written = out / (file.stem().string() + "_" + job.name + job.extension);
      auto result = job.run(file, written, log);
      ASSERT_TRUE(result.ok()) << job.name << ": " << result.error();
      auto picture = decode_file_by_extension(written.string());
      ASSERT_TRUE(picture.ok()) << job.name << ": " << picture.error();
      EXPECT_EQ(std::tie(picture->width, picture->height), std::tie(c.width, c.height)) << job.name;
    }
    ASSERT_TRUE(card.ok()) << card.error();
    ASSERT_TRUE(card->thumbnail.has_value());
    EXPECT_EQ(card->thumbnail->source_width, c.width);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->streams.at(0).width, c.width);
    EXPECT_EQ(info->streams.at(0).height, c.height);
    ASSERT_TRUE(thumbnail.ok()) << thumbnail.error();
    EXPECT_EQ(thumbnail->source_height, c.height);
  }
}

// What follows a QOI's end marker is not its picture: the file is whole, as a PNG, JPEG or
// BMP with bytes after its end is. Those bytes may hold the marker's own bytes, as pixel
// data may, so the check walks the chunks instead of looking for the marker.
TEST(CutPictures, AWholeQoiWithBytesAfterItsEndIsWhole) {
  nolu::testing::TempDir dir;
  const fs::path qoi = testing::rgb_qoi();
  std::string after(700, '\x21');
  after.replace(100, 8, std::string("\0\0\0\0\0\0\0\1", 8));
  const fs::path longer = written_as(dir / "longer.qoi", whole_bytes_of(qoi) + after);
  EventLog log;
  auto plain = convert(qoi, dir / "plain.png", log);
  auto converted = convert(longer, dir / "longer.png", log);
  ASSERT_TRUE(plain.ok()) << plain.error();
  ASSERT_TRUE(converted.ok()) << converted.error();
  EXPECT_EQ(decode_file_by_extension((dir / "longer.png").string())->bytes,
            decode_file_by_extension((dir / "plain.png").string())->bytes);
  ThumbnailService thumbnails(dir / "cards");
  auto card = media::probe_media_card(longer.string(), std::nullopt, thumbnails.provider());
  ASSERT_TRUE(card.ok()) << card.error();
  ASSERT_TRUE(card->thumbnail.has_value());
  EXPECT_EQ(card->thumbnail->source_width, 64u);
  auto info = media::read_image_info(longer.string());
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->streams.at(0).width, 64u);
}

}  // namespace
}  // namespace nolu::imaging
