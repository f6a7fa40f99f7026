// A JPEG card decodes its file once: the probe's decode, which must read every block of
// the file anyway, hands its rows to the thumbnail, and the thumbnail is the one the
// thumbnail's own read of the file makes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/process.h"
#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "imaging/thumbnail.h"
#include "imaging/thumbnail_key.h"
#include "imaging/thumbnail_source.h"
#include "media/picture/jpeg_row_sink.h"
#include "media/files/media_card.h"
#include "media/files/media_io.h"
#include "media/files/media_probe.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path run_tool(const std::vector<std::string>& command, const fs::path& made) {
  auto ran = process::run(command);
  EXPECT_TRUE(ran.ok() && ran->exit_code == 0) << command.front() << " failed for " << made;
  return made;
}

fs::path copy_of(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to;
}

// The kinds of JPEG a card meets, each in a folder of the test's own (exiftool rewrites
// in place, and the shared fixtures are read by tests running at once).
struct Kind {
  std::string name;
  fs::path file;
};

std::vector<Kind> jpeg_kinds(const fs::path& dir) {
  const fs::path photo = photo_jpeg();  // 640x480, 4:2:0, as ffmpeg's encoder writes it
  const fs::path turned = copy_of(photo, dir / "turned.jpg");
  run_tool({"exiftool", "-q", "-n", "-overwrite_original", "-Orientation=6", turned.string()}, turned);
  const fs::path grey = nolu::testing::media_fixture(
      "photo_grey.jpg", {"-f", "lavfi", "-i", "mandelbrot=size=640x480,noise=alls=6:allf=u,gblur=sigma=0.6",
                         "-frames:v", "1", "-pix_fmt", "gray"});
  return {
      {"baseline", photo},
      {"progressive",
       run_tool({"jpegtran", "-progressive", "-outfile", (dir / "progressive.jpg").string(), photo.string()},
                dir / "progressive.jpg")},
      {"EXIF-turned", turned},
      {"CMYK (Adobe)", cmyk_jpeg(10, 200, 90, 30)},
      {"grey", grey},
  };
}

TEST(JpegCard, DecodesItsFileOnceAndGivesTheThumbnailOfTheFilesOwnRead) {
  nolu::testing::TempDir dir;
  const std::vector<Kind> kinds = jpeg_kinds(dir.path());
  const std::vector<ipc::ThumbnailOptions> boxes = {
      {.width = 160, .height = 90, .fit_mode = "cover"},      // the page's cards
      {.width = 48, .height = std::nullopt, .fit_mode = {}},  // read at 1/8
      {.width = 600, .height = 600, .fit_mode = "contain"},   // read whole
  };
  int n = 0;
  for (const Kind& kind : kinds) {
    for (const auto& box : boxes) {
      SCOPED_TRACE(kind.name + " " + std::to_string(*box.width));
      const fs::path folder = dir / std::to_string(n++);
      ThumbnailService service(folder / "cards");
      const std::uint64_t before = media::jpeg_decode_count();
      auto card = media::probe_media_card(kind.file.string(), box, service.provider());
      ASSERT_TRUE(card.ok()) << card.error();
      EXPECT_EQ(media::jpeg_decode_count() - before, 1u);
      ASSERT_TRUE(card->thumbnail.has_value());
      EXPECT_EQ(card->probe, media::probe_media_details(kind.file.string()).value());

      media::ThumbnailRequest request;
      request.width = box.width;
      request.height = box.height;
      request.fit_mode = media::thumbnail_fit_mode(box);
      request.cache_key = thumbnail_cache_key(kind.file.string(), box.width, box.height, request.fit_mode);
      const std::uint64_t before_own = media::jpeg_decode_count();
      auto own = decode_image_thumbnail_source(kind.file.string(), request, folder / "own");
      ASSERT_TRUE(own.ok()) << own.error();
      EXPECT_EQ(media::jpeg_decode_count() - before_own, 1u);
      EXPECT_EQ(std::tie(card->thumbnail->width, card->thumbnail->height, card->thumbnail->source_width,
                         card->thumbnail->source_height),
                std::tie(own->width, own->height, own->source_width, own->source_height));
      const std::string card_bytes = bytes_of(card->thumbnail->thumbnail_path);
      EXPECT_FALSE(card_bytes.empty());
      EXPECT_EQ(card_bytes, bytes_of(own->thumbnail_path));

      // Again with the thumbnail cached: the probe still decodes for its check, and only it.
      const std::uint64_t before_hit = media::jpeg_decode_count();
      auto again = media::probe_media_card(kind.file.string(), box, service.provider());
      ASSERT_TRUE(again.ok()) << again.error();
      EXPECT_EQ(media::jpeg_decode_count() - before_hit, 1u);
      EXPECT_EQ(again->thumbnail, card->thumbnail);
    }
  }
}

// A file the probe's decode refuses (cut short) hands nothing on: the card answers as the
// thumbnail's own read does, which refuses the cut file too.
TEST(JpegCard, AFileTheProbesDecodeRefusesKeepsTheThumbnailsOwnRead) {
  nolu::testing::TempDir dir;
  const std::string whole = bytes_of(photo_jpeg());
  const fs::path cut = dir / "cut.jpg";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  const ipc::ThumbnailOptions box{.width = 160, .height = 90, .fit_mode = "cover"};
  ThumbnailService service(dir / "cards");
  auto card = media::probe_media_card(cut.string(), box, service.provider());
  ThumbnailService separate(dir / "separate");
  auto own = separate.generate(cut.string(), box);
  ASSERT_FALSE(own.ok());
  ASSERT_FALSE(card.ok());
  EXPECT_EQ(card.error(), own.error());
  EXPECT_EQ(card.error(), "Image decode failed: Premature end of JPEG file");
}

// The formats the probe decodes through FFmpeg: the card's thumbnail is made from the
// probe's picture, not from a second decode of the file, and it is the one the thumbnail's
// own read of the file gives.
TEST(StillCard, APictureTheProbeDecodesIsNotDecodedAgainForItsThumbnail) {
  nolu::testing::TempDir dir;
  // The picture kinds a card reads through FFmpeg (the others have readers of their own).
  const fs::path deep_tiff = nolu::testing::media_fixture(
      "card_rgb48.tif", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", "-pix_fmt", "rgb48le"});
  const std::vector<fs::path> files = {rgba_tiff(), deep_tiff, rgb_bmp()};
  const ipc::ThumbnailOptions box{.width = 32, .height = 24, .fit_mode = "contain"};
  int n = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const fs::path folder = dir / std::to_string(n++);
    ThumbnailService service(folder / "cards");
    const std::uint64_t whole_decodes = whole_thumbnail_decode_count();
    const std::uint64_t opens = media::input_open_counts().opens;
    auto card = media::probe_media_card(file.string(), box, service.provider());
    ASSERT_TRUE(card.ok()) << card.error();
    EXPECT_EQ(whole_thumbnail_decode_count(), whole_decodes) << "the thumbnail decoded the file again";
    EXPECT_EQ(media::input_open_counts().opens - opens, 1u) << "the probe's one FFmpeg open";
    ASSERT_TRUE(card->thumbnail.has_value());
    EXPECT_EQ(card->probe, media::probe_media_details(file.string()).value());

    ThumbnailService separate(folder / "own");
    auto own = separate.generate(file.string(), box);
    ASSERT_TRUE(own.ok() && own->has_value());
    EXPECT_EQ(whole_thumbnail_decode_count() - whole_decodes, 1u);
    EXPECT_EQ(std::tie(card->thumbnail->width, card->thumbnail->height, card->thumbnail->source_width,
                       card->thumbnail->source_height),
              std::tie((*own)->width, (*own)->height, (*own)->source_width, (*own)->source_height));
    auto card_picture = decode_file_by_extension(card->thumbnail->thumbnail_path);
    auto own_picture = decode_file_by_extension((*own)->thumbnail_path);
    ASSERT_TRUE(card_picture.ok() && own_picture.ok());
    EXPECT_GT(psnr(*card_picture, *own_picture), 40.0);
  }
}

}  // namespace
}  // namespace nolu::imaging
