// Photos whose EXIF orientation names a turn come out upright on every picture road, and
// what the jobs write carries no turn of its own.
#include <gtest/gtest.h>

#include "base/process.h"
#include "imaging/animation_frames.h"
#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "imaging/picture_ops.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

// The upright picture: an 80x60 pattern with no symmetry, so any wrong turn shows.
const char* kUpright = "testsrc2=size=80x60:rate=1:duration=1";

fs::path upright_jpeg() {
  return nolu::testing::media_fixture("upright_80x60.jpg",
                                      {"-f", "lavfi", "-i", kUpright, "-frames:v", "1", "-q:v", "2"});
}

// A camera file for EXIF orientation n: the stored rows are the upright picture turned the
// other way (ffmpeg's transpose/flip filters), and the tag names the turn back. The tag is
// written on a copy of this process's own: the shared fixture is read by tests running at
// once, and exiftool replacing it under them fails them.
fs::path camera_jpeg(int orientation) {
  static const char* kStored[] = {"null",        "null",        "hflip",       "hflip,vflip", "vflip",
                                  "transpose=0", "transpose=2", "transpose=3", "transpose=1"};
  static const nolu::testing::TempDir tagged_copies;
  const std::string name = "camera_orientation_" + std::to_string(orientation) + ".jpg";
  const fs::path stored = nolu::testing::media_fixture(
      name, {"-f", "lavfi", "-i", kUpright, "-vf", kStored[orientation], "-frames:v", "1", "-q:v", "2"});
  const fs::path path = tagged_copies.path() / name;
  std::error_code copied;
  fs::copy_file(stored, path, fs::copy_options::overwrite_existing, copied);
  EXPECT_FALSE(copied) << "could not copy " << stored << ": " << copied.message();
  auto tagged = process::run(
      {"exiftool", "-q", "-n", "-overwrite_original", "-Orientation=" + std::to_string(orientation), path.string()});
  EXPECT_TRUE(tagged.ok() && tagged->exit_code == 0) << "exiftool could not tag " << path;
  return path;
}

std::string orientation_tag(const fs::path& path) {
  auto out = process::run({"exiftool", "-s3", "-n", "-Orientation", path.string()});
  if (!out.ok()) return "?";
  std::string text = out->out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(ExifOrientation, EveryValueDecodesUpright) {
  const Picture upright = decode_file_by_extension(upright_jpeg().string()).value();
  for (int orientation = 1; orientation <= 8; ++orientation) {
    auto decoded = decode_file_by_extension(camera_jpeg(orientation).string());
    ASSERT_TRUE(decoded.ok()) << orientation << ": " << decoded.error();
    ASSERT_EQ(decoded->width, 80u) << orientation;
    ASSERT_EQ(decoded->height, 60u) << orientation;
    EXPECT_GT(psnr(*decoded, upright), 24.0) << "orientation " << orientation;
  }
  // The animation road's still frame is the same upright picture.
  auto frames = read_animation_frames(camera_jpeg(6).string(), 100);
  ASSERT_TRUE(frames.ok()) << frames.error();
  EXPECT_EQ(frames->at(0).image.width, 80u);
  EXPECT_EQ(frames->at(0).image.height, 60u);
}

TEST(ExifOrientation, ConversionAndCompressionWriteUprightPixelsWithoutATurn) {
  nolu::testing::TempDir dir;
  const fs::path input = camera_jpeg(6);
  ipc::ImageConversionParams params;
  params.input_path = input.string();
  params.output_path = (dir / "converted.png").string();
  params.format = "png";
  auto converted = convert_image(params, {});
  ASSERT_TRUE(converted.ok()) << converted.error();
  EXPECT_EQ(ffprobe(dir / "converted.png")->width, 80u);
  EXPECT_EQ(ffprobe(dir / "converted.png")->height, 60u);

  ipc::ImageCompressionArgs args;
  args.input_path = input.string();
  args.output_path = (dir / "compressed.jpg").string();
  args.quality = 80;
  auto compressed = compress_image(args, {});
  ASSERT_TRUE(compressed.ok()) << compressed.error();
  EXPECT_EQ(ffprobe(dir / "compressed.jpg")->width, 80u);
  EXPECT_EQ(ffprobe(dir / "compressed.jpg")->height, 60u);
  const std::string tag = orientation_tag(dir / "compressed.jpg");
  EXPECT_TRUE(tag.empty() || tag == "1") << tag;
  const Picture upright = decode_file_by_extension(upright_jpeg().string()).value();
  EXPECT_GT(psnr(decode_file_by_extension((dir / "compressed.jpg").string()).value(), upright), 28.0);
}

// The page fills the size fields with the file's stored sides, which for a turned photo
// are the upright picture's the other way round: such a box meets the upright picture long
// side to long side instead of shrinking it into the crosswise box.
TEST(ExifOrientation, AStoredSizeBoxKeepsATurnedPhotoWhole) {
  nolu::testing::TempDir dir;
  struct Case {
    int orientation;
    std::uint32_t width, height;            // the box asked for
    std::uint32_t want_width, want_height;  // what is written
  };
  const Case cases[] = {
      {6, 60, 80, 80, 60},                       // the stored sides: the photo keeps its size
      {8, 60, 80, 80, 60}, {5, 30, 40, 40, 30},  // half the stored sides: half the photo
      {6, 40, 40, 40, 30},                       // a square box is no side's
      {1, 60, 80, 60, 45},                       // nothing turned: the box is the box
      {3, 60, 80, 60, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation) + " box " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const fs::path input = camera_jpeg(c.orientation);
    ipc::ImageConversionParams params;
    params.input_path = input.string();
    params.output_path = (dir / ("converted_" + std::to_string(&c - cases) + ".png")).string();
    params.format = "png";
    params.width = c.width;
    params.height = c.height;
    auto converted = convert_image(params, {});
    ASSERT_TRUE(converted.ok()) << converted.error();
    EXPECT_EQ(ffprobe(converted->path)->width, c.want_width);
    EXPECT_EQ(ffprobe(converted->path)->height, c.want_height);

    ipc::ImageCompressionArgs args;
    args.input_path = input.string();
    args.output_path = (dir / ("compressed_" + std::to_string(&c - cases) + ".jpg")).string();
    args.quality = 80;
    args.width = c.width;
    args.height = c.height;
    auto compressed = compress_image(args, {});
    ASSERT_TRUE(compressed.ok()) << compressed.error();
    EXPECT_EQ(ffprobe(compressed->path)->width, c.want_width);
    EXPECT_EQ(ffprobe(compressed->path)->height, c.want_height);
  }
}

}  // namespace
}  // namespace nolu::imaging
