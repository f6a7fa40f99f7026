// The still-format table as its callers read it: the conversion's names and file names, the
// compression's exact names, and the decoders' extension table reading every written name.
#include <gtest/gtest.h>

#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "imaging/still_formats.h"
#include "media/picture/image_format.h"

namespace nolu::imaging {
namespace {

// Checks kStillFormats against the functions that look up rows, split word lists, read format
// names and choose output file names. The tests share no state beyond this list, which drives the
// per-format checks, and the rest walk the table itself or small tables of expected answers. The
// list is written by hand, so a new OutputFormat value goes untested until it is added here.
constexpr OutputFormat kEveryOutputFormat[] = {OutputFormat::Jpeg, OutputFormat::Png, OutputFormat::WebP,
                                               OutputFormat::Gif,  OutputFormat::Bmp, OutputFormat::Tiff,
                                               OutputFormat::Ico};

TEST(StillFormats, EveryEncoderHasOneRow) {
  for (OutputFormat format : kEveryOutputFormat) {
    int rows = 0;
    // Each match adds 1, so the count tells a missing row (0) from a doubled one (2), which would
    // leave the lookup by format ambiguous.
    for (const StillFormat& row : kStillFormats) rows += row.writer == format;
    EXPECT_EQ(rows, 1) << still_format_of(format).encoder;
    EXPECT_EQ(still_format_of(format).writer, format);
  }
}

TEST(StillFormats, EveryExtensionReadsBackAsAPicture) {
  for (const StillFormat& row : kStillFormats) {
    // The extension a row writes must be among those it lists, or a file named by the conversion
    // would not be recognised as that row's format.
    EXPECT_TRUE(is_word_of(row.extensions, written_extension(row))) << row.encoder;
    // The lookup takes a file name, so each bare word gets the stem "a." in front.
    for (std::string_view extension : words_of(row.extensions))
      EXPECT_TRUE(media::image_format_from_extension("a." + std::string(extension)).has_value()) << extension;
  }
}

// Words are separated by a space and must match in full. A plain substring search would wrongly
// accept "jp", and the empty word too.
TEST(StillFormats, WordsMatchWhole) {
  EXPECT_TRUE(is_word_of("jpg jpeg", "jpg"));
  EXPECT_TRUE(is_word_of("jpg jpeg", "jpeg"));
  EXPECT_FALSE(is_word_of("jpg jpeg", "jp"));
  EXPECT_FALSE(is_word_of("jpg jpeg", "jpeg "));
  EXPECT_FALSE(is_word_of("jpg jpeg", ""));
  EXPECT_FALSE(is_word_of("", ""));
  EXPECT_EQ(words_of("tiff tif"), (std::vector<std::string_view>{"tiff", "tif"}));
  EXPECT_TRUE(words_of("").empty());
}

// A name the conversion understands is not always one the compression does: the
// compression compares exactly and knows neither the encoder aliases nor the rarer
// extensions, and writes JPEG for them.
TEST(StillFormats, TheTwoJobsReadNamesDifferently) {
  struct Case {
    const char* name;
    // Empty when the conversion does not know the name. The compression has no such answer: JPEG
    // stands both for a real match ("jpg") and for an unknown name ("heic").
    std::optional<std::string> conversion;
    OutputFormat compression;
  };
  // "dib" and "jfif" are refused as format names here, although the file name test below keeps
  // them as extensions of BMP and JPEG files.
  const Case cases[] = {
      {"jpg", "jpeg", OutputFormat::Jpeg},        {"mjpeg", "jpeg", OutputFormat::Jpeg},
      {"png", "png", OutputFormat::Png},          {"PNG", "png", OutputFormat::Jpeg},
      {"tif", "tiff", OutputFormat::Tiff},        {"TIFF", "tiff", OutputFormat::Jpeg},
      {"apng", "apng", OutputFormat::Jpeg},       {"webp", "webp", OutputFormat::WebP},
      {"gif", "gif", OutputFormat::Gif},          {"bmp", "bmp", OutputFormat::Bmp},
      {"dib", std::nullopt, OutputFormat::Jpeg},  {"ico", "ico", OutputFormat::Ico},
      {"jfif", std::nullopt, OutputFormat::Jpeg}, {"heic", std::nullopt, OutputFormat::Jpeg},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_image_encoder(c.name), c.conversion) << c.name;
    // The path ends in .png on purpose: "heic" still gives JPEG, so an unknown name does not fall
    // back to the path's extension.
    EXPECT_EQ(compression_output_format(std::string(c.name), "a.png"), c.compression) << c.name;
  }
}

TEST(StillFormats, FileNamesFollowTheEncoder) {
  struct Case {
    const char* path;
    const char* encoder;
    const char* expected;
  };
  // An extension that belongs to the encoder stays as written, capitals included (.JPE). A foreign
  // one is replaced by the encoder's own, .jpg becoming .tiff, and a path without one gets it
  // appended.
  const Case cases[] = {
      {"/a/b.jfif", "jpeg", "/a/b.jfif"}, {"/a/b.JPE", "jpeg", "/a/b.JPE"}, {"/a/b.png", "jpeg", "/a/b.jpg"},
      {"/a/b.dib", "bmp", "/a/b.dib"},    {"/a/b.tif", "tiff", "/a/b.tif"}, {"/a/b.jpg", "tiff", "/a/b.tiff"},
      {"/a/b.png", "apng", "/a/b.apng"},  {"/a/b.png", "ico", "/a/b.ico"},  {"/a/b", "gif", "/a/b.gif"},
  };
  for (const Case& c : cases) EXPECT_EQ(output_path_for_encoder(c.path, c.encoder), c.expected) << c.path;
}

TEST(StillFormats, OnlyJpegDropsAlpha) {
  for (OutputFormat format : kEveryOutputFormat)
    EXPECT_EQ(format_holds_alpha(format), format != OutputFormat::Jpeg) << still_format_of(format).encoder;
}

}  // namespace
}  // namespace nolu::imaging
