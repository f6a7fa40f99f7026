// Every still format's size is read from its header alone, in the bytes its decoders give a
// pixel, and a picture past the limit is refused before FFmpeg or any decoder sees it: on
// the probe's road (details, image information, the card's probe) as by the header itself.
#include "media/still_header.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "media/image_info.h"
#include "media/image_pixels.h"
#include "media/media_details.h"
#include "media/media_io.h"
#include "media/media_probe.h"
#include "support/declared_pictures.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

TEST(StillHeader, EveryFormatsHeaderTellsItsSizeAndDecodedBytes) {
  testing::TempDir dir;
  for (const testing::DeclaredPicture& picture : testing::declared_pictures()) {
    const fs::path path = picture.write_into(dir.path());
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(file) << path;
    const auto format = still_format_of_file(file.get(), path.string());
    ASSERT_TRUE(format) << picture.name;
    EXPECT_EQ(*format, image_format_from_extension(path.string())) << picture.name;
    const auto header = read_still_header(file.get(), *format);
    ASSERT_TRUE(header) << picture.name;
    EXPECT_EQ(header->width, picture.width) << picture.name;
    EXPECT_EQ(header->height, picture.height) << picture.name;
    EXPECT_EQ(header->bytes_per_pixel, picture.bytes_per_pixel) << picture.name;
    EXPECT_GT(header->decoded_bytes(), kDecodedPictureLimit) << picture.name;
  }
}

TEST(StillHeader, APictureClaimingTooMuchIsRefusedBeforeFfmpegOpensIt) {
  testing::TempDir dir;
  for (const testing::DeclaredPicture& picture : testing::declared_pictures()) {
    const fs::path path = picture.write_into(dir.path());
    const std::string refusal = "image too large: " + picture.size_text();
    const std::uint64_t opens = input_open_counts().opens;
    auto details = read_media_details(path.string());
    ASSERT_FALSE(details.ok()) << picture.name;
    EXPECT_EQ(details.error(), "无法打开输入文件: " + refusal) << picture.name;
    auto info = read_image_info(path.string());
    ASSERT_FALSE(info.ok()) << picture.name;
    EXPECT_EQ(info.error(), "无法解码图片: " + refusal) << picture.name;
    auto probe = probe_media_details(path.string());
    ASSERT_FALSE(probe.ok()) << picture.name;
    EXPECT_NE(probe.error().find(refusal), std::string::npos) << picture.name << ": " << probe.error();
    EXPECT_EQ(input_open_counts().opens, opens) << picture.name << ": FFmpeg opened the file";
  }
}

// A TGA is told by its name alone; other bytes under such a name are no picture to refuse.
TEST(StillHeader, OnlyATgaIsToldByItsName) {
  testing::TempDir dir;
  const fs::path text = dir / "notes.txt";
  const fs::path tga = dir / "notes.tga";
  for (const fs::path& path : {text, tga}) std::ofstream(path) << "hello";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(text.c_str(), "rb"));
  EXPECT_FALSE(still_format_of_file(file.get(), text.string()));
  EXPECT_EQ(still_format_of_file(file.get(), tga.string()), ImageFormat::Tga);
  EXPECT_TRUE(check_picture_header(file.get(), tga.string()).ok()) << "a header that does not read passes";
}

}  // namespace
}  // namespace nolu::media
