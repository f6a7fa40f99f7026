// Thumbnails read straight to a reduced size look like those rendered from the whole
// picture, and the layouts without a reduced road still give their thumbnail.
#include <gtest/gtest.h>

#include <fstream>

#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "imaging/thumbnail.h"
#include "imaging/thumbnail_source.h"
#include "support/progressive_jpeg.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

// Makes each thumbnail twice, once through the reduced read and once from the fully decoded
// picture, and requires equal sizes and nearly equal pixels. The first test does this for files in
// many layouts, the second for a frame already in memory that goes through the provider. Both also
// check whether a reduction took place, since a silent fall back to the whole picture would look
// right and pass the comparison. The source is finely detailed, so a poor reduction shows up in
// the comparison.
const std::string kPhoto = "mandelbrot=size=640x480,noise=alls=6:allf=u,gblur=sigma=0.6";

// The encoding options come after the input and so apply to the output; "-s" there rescales the
// picture. One frame is requested because the generated source has no end. Callers give each
// encoding its own file name.
fs::path photo_as(const std::string& name, std::vector<std::string> encoding) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", kPhoto, "-frames:v", "1"};
  args.insert(args.end(), encoding.begin(), encoding.end());
  return nolu::testing::media_fixture(name, args);
}

// The source sizes are left unset, so the source width checked after a reduced read has to come
// from the file.
media::ThumbnailRequest request(std::optional<std::uint32_t> w, std::optional<std::uint32_t> h, std::string fit,
                                std::string key) {
  media::ThumbnailRequest r;
  r.width = w;
  r.height = h;
  r.fit_mode = std::move(fit);
  r.cache_key = std::move(key);
  return r;
}

TEST(ThumbnailSource, ReducedReadsMatchTheWholePictureThumbnail) {
  nolu::testing::TempDir dir;
  const fs::path progressive = dir / "progressive.jpg";
  {
    const auto bytes = nolu::testing::progressive_jpeg(200, 40, 90);
    // The temporary stream closes the file at the end of this statement, before the cases read it.
    std::ofstream(progressive, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  struct Case {
    const char* name;
    fs::path file;
    std::uint32_t width;  // of the thumbnail asked for
    bool reduced;         // read at a reduced size
  };
  // Width 40 from the 640-pixel photo is a reduction by 16, leaving ample room for a smaller read.
  // The animated WebP is the one layout expected to be read whole.
  const Case cases[] = {
      {"rgb png", photo_as("photo.png", {"-pix_fmt", "rgb24"}), 40, true},
      {"16-bit png", photo_as("photo48.png", {"-pix_fmt", "rgb48be"}), 40, true},
      {"grey png", photo_as("photo_grey.png", {"-pix_fmt", "gray"}), 40, true},
      {"palette png", photo_as("photo_pal.png", {"-pix_fmt", "pal8"}), 40, true},
      {"rgba png", alpha_png(), 8, true},
      {"jpeg", photo_jpeg(), 40, true},
      {"grey jpeg", photo_as("photo_grey.jpg", {"-pix_fmt", "gray"}), 40, true},
      {"cmyk jpeg", cmyk_jpeg(0, 255, 255, 0), 8, true},
      {"lossy webp", lossy_webp(), 40, true},
      {"lossless webp", alpha_webp(), 8, true},
      {"progressive jpeg", progressive, 8, true},
      {"animated webp", animated_webp(), 8, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The first request leaves the height to the picture's shape; the second asks for a square,
    // which cuts a picture that is not square, so the reduced read must still cover the longer
    // side.
    for (const auto& asked :
         {request(c.width, std::nullopt, "contain", "a"), request(c.width, c.width, "cover", "b")}) {
      SCOPED_TRACE(std::string(c.name) + " " + asked.fit_mode);
      // Both renders of a request share its key and therefore the file name, so they need separate
      // folders or the second would overwrite the first.
      const fs::path folder = dir / std::to_string(n++);
      auto source = read_thumbnail_source(c.file.string(), asked);
      ASSERT_TRUE(source.ok()) << source.error();
      const Picture whole = convert_picture(decode_file_by_extension(c.file.string()).value(), ColorType::Rgb8);
      // `upright` is the full picture's size even when the pixels in `rgb` are fewer.
      EXPECT_EQ(source->upright, (PictureSize{whole.width, whole.height}));
      // Compares two yes-or-no answers, so it fails both when an expected reduction is missing and
      // when an unexpected one happens.
      EXPECT_EQ(source->rgb.width < whole.width, c.reduced) << source->rgb.width;

      auto reduced = decode_image_thumbnail_source(c.file.string(), asked, folder / "reduced");
      auto from_whole = render_thumbnail(whole, asked, folder / "whole");
      ASSERT_TRUE(reduced.ok() && from_whole.ok());
      EXPECT_EQ(reduced->width, from_whole->width);
      EXPECT_EQ(reduced->height, from_whole->height);
      EXPECT_EQ(reduced->source_width, whole.width);
      // The files are lossy JPEGs made from different inputs, so exact equality is out of reach.
      // 30 dB allows a mean squared error of 255 * 255 / 1000 = 65, about 8 levels per sample.
      EXPECT_GT(psnr(decode_file_by_extension(reduced->thumbnail_path).value(),
                     decode_file_by_extension(from_whole->thumbnail_path).value()),
                30.0);
    }
  }
}

// A video's frame arrives whole; its thumbnail is rendered from a block-averaged
// reduction of it and looks as the one rendered from the whole frame.
TEST(ThumbnailSource, AFrameIsReducedBeforeItsResizeAndLooksTheSame) {
  nolu::testing::TempDir dir;
  const Picture frame = convert_picture(
      decode_file_by_extension(photo_as("frame.png", {"-pix_fmt", "rgb24", "-s", "1280x720"}).string()).value(),
      ColorType::Rgb8);
  const media::RgbImage image{frame.width, frame.height, frame.bytes};
  const media::ThumbnailProvider provider = direct_thumbnail_provider(dir / "frames");
  int n = 0;
  // Two requests are 8 times narrower than the 1280-pixel frame. The third asks for more than the
  // frame has, so there is nothing to reduce.
  for (const auto& asked : {request(160, 90, "cover", "c"), request(160, std::nullopt, "contain", "d"),
                            request(2000, std::nullopt, "contain", "e")}) {
    SCOPED_TRACE(asked.fit_mode + " " + std::to_string(*asked.width));
    const Picture reduced = reduced_for_thumbnail(frame, asked);
    // 640 merely separates the asked widths: 160 must shrink the frame, 2000 must leave its width
    // alone.
    EXPECT_EQ(reduced.width < frame.width, *asked.width < 640) << reduced.width;
    // The provider gets the whole frame, not `reduced`, so this covers the reduction as it happens
    // inside the render. The requests' different keys keep their files apart in the shared folder.
    auto rendered = provider.render(image, asked);
    auto from_whole = render_thumbnail(frame, asked, dir / std::to_string(n++));
    ASSERT_TRUE(rendered.ok() && from_whole.ok());
    EXPECT_EQ(rendered->width, from_whole->width);
    EXPECT_EQ(rendered->height, from_whole->height);
    EXPECT_GT(psnr(decode_file_by_extension(rendered->thumbnail_path).value(),
                   decode_file_by_extension(from_whole->thumbnail_path).value()),
              30.0);
  }
}

}  // namespace
}  // namespace nolu::imaging
