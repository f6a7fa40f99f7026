// A picture job opens its input once: its frame count, header, decoder and EXIF read the
// file first opened, so another file renamed over its name mid-job, or its deletion, leaves
// the job converting the whole file it opened. And a picture whose header claims more than
// the decoders' limit is refused from that header, before the file is read whole.
#include <gtest/gtest.h>

#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "imaging/memory_budget.h"
#include "imaging/picture_header.h"
#include "support/declared_pictures.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

enum class Change { RenamedOver, Deleted };

struct Source {
  const char* name;
  fs::path picture;  // 64x48
  fs::path other;    // 32x24, of the same format
};

std::vector<Source> sources() {
  auto other = [](const std::string& name, std::vector<std::string> codec) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=32x24", "-frames:v", "1"};
    args.insert(args.end(), codec.begin(), codec.end());
    return nolu::testing::media_fixture(name, args);
  };
  return {
      {"PNG", alpha_png(), other("other_32x24.png", {})},
      {"WebP", alpha_webp(), other("other_32x24.webp", {"-c:v", "libwebp", "-lossless", "1"})},
      {"JPEG", testsrc_jpeg(64, 48), other("other_32x24.jpg", {})},
  };
}

TEST(HeldPictureInput, AnInputRenamedOverOrDeletedMidJobIsStillTheFileConverted) {
  for (const Source& source : sources()) {
    for (Change change : {Change::RenamedOver, Change::Deleted}) {
      const std::string label =
          std::string(source.name) + (change == Change::RenamedOver ? " renamed over" : " deleted");
      nolu::testing::TempDir dir;
      const fs::path input = dir / ("input" + source.picture.extension().string());
      const fs::path spare = dir / ("spare" + source.picture.extension().string());
      fs::copy_file(source.picture, input);
      fs::copy_file(source.other, spare);
      ImageConversionServices services;
      int changes = 0;
      services.before_decoding = [&] {
        ++changes;
        if (change == Change::RenamedOver) fs::rename(spare, input);
        else fs::remove(input);
      };
      ipc::ImageConversionParams params;
      params.task_id = "t";
      params.input_path = input.string();
      params.output_path = (dir / "out.png").string();
      params.format = "png";
      auto converted = convert_image(params, {}, services);
      ASSERT_EQ(changes, 1) << label;
      ASSERT_TRUE(converted.ok()) << label << ": " << converted.error();
      ASSERT_EQ(converted->streams.size(), 1u) << label;
      EXPECT_EQ(converted->streams[0].width, 64u) << label;
      EXPECT_EQ(converted->streams[0].height, 48u) << label;
      const auto written = ffprobe(converted->path);
      ASSERT_TRUE(written) << label;
      EXPECT_EQ(written->width, 64u) << label;
      EXPECT_EQ(written->height, 48u) << label;
    }
  }
}

TEST(PictureHeaderLimit, EveryFormatPastTheLimitIsRefusedFromItsHeader) {
  nolu::testing::TempDir dir;
  for (const nolu::testing::DeclaredPicture& picture : nolu::testing::declared_pictures()) {
    const fs::path path = picture.write_into(dir.path());
    const auto header = read_picture_header(path.string());
    ASSERT_TRUE(header) << picture.name;
    EXPECT_EQ(header->width, picture.width) << picture.name;
    EXPECT_EQ(header->height, picture.height) << picture.name;
    EXPECT_EQ(header->bytes_per_pixel, picture.bytes_per_pixel) << picture.name;
    // The header's own text: no decoder got as far as judging the size itself.
    const std::string refusal = "image too large: " + picture.size_text();
    auto decoded = decode_file_by_extension(path.string());
    ASSERT_FALSE(decoded.ok()) << picture.name;
    EXPECT_EQ(decoded.error(), refusal) << picture.name;
    // The job asks the budget for the header's estimate first; past the budget it fails with
    // the budget's text, else the decoder's refusal follows.
    ipc::ImageConversionParams params;
    params.task_id = "t";
    params.input_path = path.string();
    params.output_path = (dir / (picture.name + ".png")).string();
    params.format = "png";
    auto converted = convert_image(params, {});
    ASSERT_FALSE(converted.ok()) << picture.name;
    const std::uint64_t estimate =
        working_memory_estimate({picture.width, picture.height}, picture.bytes_per_pixel, picture.bytes_per_pixel);
    if (estimate > MemoryBudget::shared().job_capacity())
      EXPECT_EQ(converted.error().text(), "图片过大，超出可用内存: " + picture.size_text()) << picture.name;
    else EXPECT_EQ(converted.error().text(), "无法打开图片文件: " + refusal) << picture.name;
  }
}

}  // namespace
}  // namespace nolu::imaging
