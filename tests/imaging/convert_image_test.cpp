/*
 * Runs convert_image end to end on fixture pictures and clips, and checks directly the helpers
 * that pick the encoder, the target size and the output name. The usual path is params_for, then
 * any width, height or watermark set on the result, then convert_image into a temporary directory.
 * What comes back is checked twice: the returned details against the expected values, and the
 * written file by ffprobe or by decoding it again. The two views can differ, because the details
 * name the picture's own colour type while ffprobe names the layout stored in the file. The tests
 * need working ffmpeg and ffprobe programs.
 */
#include <gtest/gtest.h>

#include "base/process.h"
#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

// Fills in only what a conversion cannot do without, so size, encoder choice and watermark keep
// their defaults until a test sets them. An empty output path or format is passed on as an empty
// string, which the default-output test uses to ask for the built-in choices.
ipc::ImageConversionParams params_for(const fs::path& input, const fs::path& output, std::string format) {
  ipc::ImageConversionParams params;
  params.task_id = "t";
  params.input_path = input.string();
  params.output_path = output.string();
  params.format = std::move(format);
  return params;
}

// Normalising trims blanks, lowers the case and folds aliases, so "  JPG " becomes "jpeg".
// Resolving prefers the explicit encoder over the format: "png" with " JPG " gives jpeg. A blank
// encoder counts as not given. The two sources fail differently: an unsupported format such as
// heic falls back to jpeg, whereas an unsupported explicit encoder is an error.
TEST(EncoderNames, NormaliseAndResolve) {
  EXPECT_EQ(normalize_image_encoder("  JPG "), "jpeg");
  EXPECT_EQ(normalize_image_encoder("mjpeg"), "jpeg");
  EXPECT_EQ(normalize_image_encoder("TIF"), "tiff");
  EXPECT_EQ(normalize_image_encoder(""), std::nullopt);
  EXPECT_EQ(resolve_image_encoder("png", std::string(" JPG ")).value(), "jpeg");
  EXPECT_EQ(resolve_image_encoder("heic", std::string("  ")).value(), "jpeg");
  EXPECT_EQ(resolve_image_encoder("WebP", std::nullopt).value(), "webp");
  EXPECT_EQ(resolve_image_encoder("png", std::string("heic")).error(),
            "Unsupported image_encoder: heic. Supported: jpeg(mjpeg), png, webp, gif, bmp, tiff, ico");
}

TEST(ConversionSize, RoundsIntoTheBoxAndKeepsAtLeastOnePixel) {
  struct Case {
    std::optional<std::uint32_t> w, h;
    std::optional<PictureSize> expected;
  };
  // With both sides given, the picture must fit inside the box and keep its shape: 1000x500 into
  // 300x300 scales by 0.3 to 300x150. An empty expected value means that no resize is needed,
  // either because nothing was asked for or because the size already matches.
  const std::vector<Case> cases = {
      {300, std::nullopt, PictureSize{300, 150}}, {300, 300, PictureSize{300, 150}},
      {std::nullopt, 100, PictureSize{200, 100}}, {1000, 500, std::nullopt},  // already that size
      {1, std::nullopt, PictureSize{1, 1}},                                   // 0.5 rounds away from zero
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(conversion_target_size({1000, 500}, c.w, c.h), c.expected);
  // The longer side is brought down to 256 and the other follows: 1024x512 is divided by 4. For
  // 300x2 the factor is about 0.853, so the height of 1.71 rounds back to 2.
  EXPECT_EQ(icon_box({1024, 512}), (PictureSize{256, 128}));
  EXPECT_EQ(icon_box({300, 2}), (PictureSize{256, 2}));
}

// Each output the conversion offers, from each kind of input, opens in ffprobe with the
// size and pixel layout it should have.
TEST(ConvertImage, EachTargetOpensInFfprobe) {
  nolu::testing::TempDir dir;
  struct Case {
    const char* name;
    fs::path input;
    std::string format;
    // Kept apart from the format because the two may be spelt differently, as with jpeg and jpg.
    // It has to suit the encoder, or the conversion would change the output name and the path
    // check below would fail.
    std::string extension;
    // The first two are what ffprobe finds in the file, the last is what the details report. A
    // 16-bit PNG turned into WebP is reported as rgb16 though the file holds argb, and an icon
    // shows the codec png because its image is stored as PNG.
    std::string codec, pix_fmt, reported;
  };
  const std::vector<Case> cases = {
      {"png alpha to jpeg", alpha_png(), "jpeg", "jpg", "mjpeg", "yuvj420p", "rgba8"},
      {"png alpha to png", alpha_png(), "png", "png", "png", "rgba", "rgba8"},
      {"16-bit png to png", rgb48_png(), "png", "png", "png", "rgb48be", "rgb16"},
      {"16-bit png to webp", rgb48_png(), "webp", "webp", "webp", "argb", "rgb16"},
      {"grey jpeg to png", grey_jpeg(), "png", "png", "png", "gray", "l8"},
      {"grey jpeg to jpeg", grey_jpeg(), "jpg", "jpg", "mjpeg", "gray", "l8"},
      {"cmyk jpeg to png", cmyk_jpeg(0, 255, 255, 0), "png", "png", "png", "rgb24", "rgb8"},
      {"webp to gif", alpha_webp(), "gif", "gif", "gif", "bgra", "rgba8"},
      {"tiff to bmp", rgba_tiff(), "bmp", "bmp", "bmp", "bgra", "rgba8"},
      {"bmp to tiff", rgb_bmp(), "tiff", "tiff", "tiff", "rgb24", "rgb8"},
      {"ico to png", png_ico(), "png", "png", "png", "rgba", "rgba8"},
      {"gif to webp", still_gif(), "webp", "webp", "webp", "argb", "rgba8"},
      {"jpeg to ico", testsrc_jpeg(64, 48), "ico", "ico", "png", "rgb24", "rgb8"},
  };
  // Numbering the outputs keeps the several PNG cases from sharing a name. A second "out.png"
  // would be written under a different name, and the path comparison would fail.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path out = dir / ("out" + std::to_string(n++) + "." + c.extension);
    job::JobEvents none;
    auto details = convert_image(params_for(c.input, out, c.format), none);
    ASSERT_TRUE(details.ok()) << c.name << ": " << details.error();
    EXPECT_EQ(details->path, out.string()) << c.name;
    EXPECT_EQ(details->streams.at(0).pix_fmt, c.reported) << c.name;
    EXPECT_GT(details->size, 0u) << c.name;
    auto probed = ffprobe(out);
    ASSERT_TRUE(probed) << c.name;
    EXPECT_EQ(probed->codec, c.codec) << c.name;
    EXPECT_EQ(probed->pix_fmt, c.pix_fmt) << c.name;
    EXPECT_EQ(probed->width, 64u) << c.name;
    EXPECT_EQ(probed->height, 48u) << c.name;
  }
}

// A lossy source written as lossless WebP keeps its own artefacts at several times its
// size; a lossless source must stay exact.
TEST(ConvertImage, WebPIsLossyOnlyForALossySource) {
  nolu::testing::TempDir dir;
  struct Case {
    const char* name;
    fs::path input;
    bool lossy;
  };
  for (const Case& c :
       {Case{"jpeg photo", photo_jpeg(), true}, Case{"lossy webp", lossy_webp(), true},
        Case{"video frame", clip_mp4(), true}, Case{"png", alpha_png(), false}, Case{"16-bit png", rgb48_png(), false},
        Case{"lossless webp", alpha_webp(), false}, Case{"bmp", rgb_bmp(), false}}) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / (std::string(c.name) + ".webp");
    auto details = convert_image(params_for(c.input, out, "webp"), {});
    ASSERT_TRUE(details.ok()) << details.error();
    const auto probed = ffprobe(out);
    ASSERT_TRUE(probed);
    // The layout tells the two modes apart: argb marks a lossless WebP here, and a lossy one comes
    // out with a different layout.
    EXPECT_EQ(probed->pix_fmt == "argb", !c.lossy) << probed->pix_fmt;
    if (!c.lossy) {
      // Lossless is checked byte for byte against the source. The source is first brought to its
      // 8-bit counterpart, since WebP stores 8 bits per channel and the 16-bit PNG could not match
      // otherwise.
      const Picture source = decode_file_by_extension(c.input.string()).value();
      EXPECT_EQ(decode_file_by_extension(out.string())->bytes,
                convert_picture(source, eight_bit_counterpart(source.type)).bytes);
    }
  }
  // The file name comes from the first case's name in the loop above, so renaming that case means
  // changing this line too.
  EXPECT_LT(fs::file_size(dir / "jpeg photo.webp"), fs::file_size(photo_jpeg()));
}

// The fastest deflate level with adaptive per-row filtering: no larger than ffmpeg writes it.
TEST(ConvertImage, PngIsNotLargerThanFfmpegWritesIt) {
  nolu::testing::TempDir dir;
  const fs::path ours = dir / "ours.png", theirs = dir / "theirs.png";
  ASSERT_TRUE(convert_image(params_for(photo_jpeg(), ours, "png"), {}).ok());
  // Asking for rgb24 makes ffmpeg store the same three 8-bit channels, so the sizes differ by
  // filtering and compression and not by pixel layout.
  ASSERT_EQ(process::run({"ffmpeg", "-v", "error", "-i", photo_jpeg().string(), "-pix_fmt", "rgb24", theirs.string()})
                ->exit_code,
            0);
  // The bound leaves 3 percent of room: against an ffmpeg file of 100000 bytes, ours must stay
  // below 103000.
  EXPECT_LT(static_cast<double>(fs::file_size(ours)), 1.03 * static_cast<double>(fs::file_size(theirs)));
}

// Only the width is set, so the height follows from the shape: 500 * 300 / 1000 = 150. The details
// must describe the written picture and not the 1000x500 source.
TEST(ConvertImage, ResizesAndReportsTheEncodedPicture) {
  nolu::testing::TempDir dir;
  auto params = params_for(testsrc_jpeg(1000, 500), dir / "small.png", "png");
  params.width = 300;
  auto details = convert_image(params, {});
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->format_names, "png");
  EXPECT_EQ(details->extension, "png");
  EXPECT_EQ(details->streams.at(0).width, 300u);
  EXPECT_EQ(details->streams.at(0).height, 150u);
  EXPECT_EQ(details->streams.at(0).bit_depth, 8u);
  EXPECT_EQ(ffprobe(dir / "small.png")->height, 150u);
}

// No size is requested here. The ico format alone triggers the fit, dividing 1024x512 by 4.
TEST(ConvertImage, IconsAreFittedInto256) {
  nolu::testing::TempDir dir;
  auto details = convert_image(params_for(testsrc_jpeg(1024, 512), dir / "big.ico", "ico"), {});
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->streams.at(0).width, 256u);
  EXPECT_EQ(details->streams.at(0).height, 128u);
  EXPECT_EQ(ffprobe(dir / "big.ico")->width, 256u);
}

TEST(ConvertImage, DefaultOutputBesideTheInputAndNeverOverAnExistingFile) {
  nolu::testing::TempDir dir;
  // The input is copied first because the default output lands beside it, which would otherwise be
  // the shared fixture's directory.
  fs::copy_file(alpha_png(), dir / "cat.png");
  auto first = convert_image(params_for(dir / "cat.png", "", ""), {});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->path, (dir / "cat.jpg").string());
  EXPECT_EQ(first->format_names, "jpeg");
  // The three conversions build on each other and must stay in this order. The first takes
  // cat.jpg, so this one moves on to cat(1).jpg, and the third finds both taken and gets
  // cat(2).jpg even though it names its output explicitly.
  auto second = convert_image(params_for(dir / "cat.png", "", "jpeg"), {});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->path, (dir / "cat(1).jpg").string());
  auto given = convert_image(params_for(dir / "cat.png", dir / "cat.jpg", "jpeg"), {});
  EXPECT_EQ(given->path, (dir / "cat(2).jpg").string());
}

// An extension that already fits the encoder is kept as written, including its case and short
// forms such as tif. One that does not fit is replaced, and a missing one is added.
TEST(ConvertImage, TheOutputExtensionFollowsTheFormat) {
  EXPECT_EQ(output_path_for_encoder("/a/anim.png", "jpeg"), "/a/anim.jpg");
  EXPECT_EQ(output_path_for_encoder("/a/photo.JPEG", "jpeg"), "/a/photo.JPEG");
  EXPECT_EQ(output_path_for_encoder("/a/scan.tif", "tiff"), "/a/scan.tif");
  EXPECT_EQ(output_path_for_encoder("/a/noext", "webp"), "/a/noext.webp");
  nolu::testing::TempDir dir;
  // a GIF written as a still JPEG under a PNG name
  auto details = convert_image(params_for(still_gif(), dir / "anim.png", "jpeg"), {});
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->path, (dir / "anim.jpg").string());
  // The requested PNG name must not be left behind once the output has moved to the jpg name.
  EXPECT_FALSE(fs::exists(dir / "anim.png"));
  EXPECT_EQ(ffprobe(dir / "anim.jpg")->codec, "mjpeg");
}

TEST(ConvertImage, FailuresCarryTheirPrefixesAndLeaveNoEmptyFile) {
  nolu::testing::TempDir dir;
  struct Case {
    const char* name;
    fs::path input;
    std::string format;
    std::string prefix;
  };
  // The content is a valid PNG under a heic name, so the failure shows that the extension decides
  // how a file is opened.
  fs::copy_file(alpha_png(), dir / "picture.heic");
  // The first case opens its input and fails in the encoder, while the other two fail on opening.
  // The prefixes tell these stages apart.
  const std::vector<Case> cases = {
      {"grey to gif", gray_png(), "gif", "Save image failed: The encoder or decoder for Gif does not support"},
      {"unknown extension", dir / "picture.heic", "png", "无法打开图片文件: "},
      {"missing input", dir / "missing.png", "png", "无法打开图片文件: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path out = dir / ("failed" + std::to_string(n++) + ".out");
    auto failed = convert_image(params_for(c.input, out, c.format), {});
    ASSERT_FALSE(failed.ok()) << c.name;
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test. The rest of the message is left free.
    EXPECT_EQ(failed.error().text().rfind(c.prefix, 0), 0u) << c.name << ": " << failed.error().text();
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

TEST(ConvertImage, AZeroTargetSideIsAnErrorNotACrash) {
  nolu::testing::TempDir dir;
  auto params = params_for(alpha_png(), dir / "zero.png", "png");
  // A zero is a size that was given, unlike an unset width, which means no resize. It must
  // therefore be refused and not ignored.
  params.width = 0;
  auto failed = convert_image(params, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().text().find("invalid target size"), std::string::npos) << failed.error().text();
}

TEST(ConvertImage, AWatermarkMakesTheColourTypeRgba8) {
  nolu::testing::TempDir dir;
  auto params = params_for(gray_png(), dir / "marked.png", "png");
  // A default-constructed watermark is enough: its presence alone moves the grey picture to rgba8,
  // which the PNG then stores as rgba.
  params.watermark = ipc::WatermarkConfig{};
  auto details = convert_image(params, {});
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->streams.at(0).pix_fmt, "rgba8");
  EXPECT_EQ(ffprobe(dir / "marked.png")->pix_fmt, "rgba");
}

TEST(ConvertImage, AVideoInputIsConvertedFromItsCoverFrame) {
  nolu::testing::TempDir dir;
  auto params = params_for(clip_mp4(), dir / "cover.png", "png");
  params.width = 1920;
  auto details = convert_image(params, {});
  ASSERT_TRUE(details.ok()) << details.error();
  // The cover frame comes at most 1280x720 (960x720 here) and is then enlarged.
  EXPECT_EQ(details->streams.at(0).width, 1920u);
  // Enlarging 960x720 to a width of 1920 doubles both sides, hence 1440.
  EXPECT_EQ(details->streams.at(0).height, 1440u);
  auto probed = ffprobe(dir / "cover.png");
  EXPECT_EQ(probed->pix_fmt, "rgb24");
  EXPECT_EQ(probed->width, 1920u);
}

// Pictures whose rows are not a multiple of the scaler's block (200 and 328 pixels: 8 past
// a multiple of 16), a cover picture of an MP3, and a video of one picture, which the
// decoder gives only when it is drained at the end of the file.
TEST(ConvertImage, CoverFramesOfAwkwardWidthsAndOfAOnePictureVideo) {
  // Made first because the MP3 row below takes this file as its second ffmpeg input and attaches
  // it as the cover.
  const fs::path cover_jpeg =
      nolu::testing::media_fixture("cover200.jpg", {"-f", "lavfi", "-i", "testsrc2=size=200x200", "-frames:v", "1"});
  struct Row {
    const char* name;
    fs::path input;
    std::uint32_t width, height;
  } rows[] = {
      {"200 wide",
       nolu::testing::media_fixture("w200.mp4", {"-f", "lavfi", "-i", "testsrc2=size=200x200:rate=25:duration=1",
                                                 "-c:v", "libx264", "-pix_fmt", "yuv420p"}),
       200, 200},
      {"328 wide",
       nolu::testing::media_fixture("w328.mp4", {"-f", "lavfi", "-i", "testsrc2=size=328x184:rate=25:duration=1",
                                                 "-c:v", "libx264", "-pix_fmt", "yuv420p"}),
       328, 184},
      {"mp3 cover",
       nolu::testing::media_fixture(
           "cover.mp3", {"-f", "lavfi", "-i", "sine=duration=1", "-i", cover_jpeg.string(), "-map", "0", "-map", "1",
                         "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v", "attached_pic"}),
       200, 200},
      {"one picture",
       nolu::testing::media_fixture(
           "one.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "1", "-c:v", "libx264"}),
       320, 240},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh directory for each row keeps the name cover.png free, so the output is not renamed.
    nolu::testing::TempDir dir;
    auto details = convert_image(params_for(row.input, dir / "cover.png", "png"), {});
    ASSERT_TRUE(details.ok()) << details.error();
    auto probed = ffprobe(dir / "cover.png");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->width, row.width);
    EXPECT_EQ(probed->height, row.height);
    // The test pattern is colourful everywhere: a picture that came out black or torn
    // would have a flat last row.
    auto decoded = decode_file_by_extension((dir / "cover.png").string());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const Picture& picture = *decoded;
    const std::uint8_t* last = picture.row(picture.height - 1);
    bool varies = false;
    // Compares each byte of the last row with the same channel of the first pixel, assuming three
    // bytes per pixel: byte 7 is checked against byte 1. Starting at 3 skips the first pixel,
    // which would only be compared with itself.
    for (std::size_t i = 3; i < picture.row_bytes(); ++i) varies = varies || last[i] != last[i % 3];
    EXPECT_TRUE(varies);
  }
}

TEST(ConvertImage, CancelledBeforeTheOutputIsSettled) {
  nolu::testing::TempDir dir;
  job::JobEvents events;
  // Reports cancellation from the first time it is asked. The result must be marked as cancelled,
  // so that callers can tell it from a real failure, and no output may remain.
  events.cancelled = [] { return true; };
  auto cancelled = convert_image(params_for(alpha_png(), dir / "x.png", "png"), events);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().is_cancelled());
  EXPECT_EQ(cancelled.error().text(), "Task cancelled");
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

}  // namespace
}  // namespace nolu::imaging
