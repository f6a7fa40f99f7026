// The roads of the media layer ask for what they decode before they decode it
// (media/picture/picture_memory.h): the stream probe by the streams a file declares, an icon
// as a whole, and the image information by what its reader really holds.
#include "media/picture/picture_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "media/files/media_details.h"
#include "media/files/media_probe.h"
#include "media/picture/image_info.h"
#include "support/declared_pictures.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {

namespace fs = std::filesystem;
namespace declared = nolu::testing::declared;

// Grants every ask up to `limit` bytes and remembers them; refuses a larger one as a probe's
// budget words it.
class RecordedMemory {
 public:
  explicit RecordedMemory(std::uint64_t limit = UINT64_MAX) : limit_(limit) {}

  PictureMemory memory() {
    return [this](std::uint64_t bytes, std::uint32_t width, std::uint32_t height) -> Result<PictureHold> {
      std::lock_guard lock(mutex_);
      asks_.push_back(bytes);
      if (bytes > limit_) return err("image too large: " + std::to_string(width) + "x" + std::to_string(height));
      ++held_;
      return PictureHold(this, [](RecordedMemory* owner) {
        std::lock_guard lock(owner->mutex_);
        --owner->held_;
      });
    };
  }
  std::vector<std::uint64_t> asks() const {
    std::lock_guard lock(mutex_);
    return asks_;
  }
  int held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  std::vector<std::uint64_t> asks_;
  int held_ = 0;
};

fs::path write(const fs::path& folder, const std::string& name, const std::string& bytes) {
  const fs::path path = folder / name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

constexpr std::uint32_t kRealIconSides[] = {16, 24, 32, 48, 64, 96, 128, 160, 200, 256};

std::uint64_t real_icon_pixels() {
  std::uint64_t pixels = 0;
  for (std::uint32_t side : kRealIconSides) pixels += std::uint64_t{side} * side;
  return pixels;
}

// Each entry alone is within the decoders' limit; together they are far past it, and every
// reader refuses the file from its header, in the words of its largest entry, before any
// decoder or any ask. Two entries are enough to pass it.
TEST(PictureMemory, AnIconWhoseEntriesTogetherPassTheLimitIsRefusedByEveryReader) {
  nolu::testing::TempDir dir;
  for (const std::size_t entries : {std::size_t{200}, std::size_t{2}}) {
    SCOPED_TRACE(entries);
    const fs::path icon =
        write(dir.path(), std::to_string(entries) + ".ico", declared::ico_of_claimed_pngs(entries, 11000));
    RecordedMemory memory;
    const std::string refusal = "image too large: 11000x11000";
    auto details = read_media_details(icon.string(), memory.memory());
    ASSERT_FALSE(details.ok());
    EXPECT_NE(details.error().find(refusal), std::string::npos) << details.error();
    auto probe = probe_media_details(icon.string(), memory.memory());
    ASSERT_FALSE(probe.ok());
    EXPECT_NE(probe.error().find(refusal), std::string::npos) << probe.error();
    auto info = read_image_info(icon.string(), memory.memory());
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), "无法解码图片: " + refusal);
    EXPECT_TRUE(memory.asks().empty());
  }
}

// A real icon of ten entries is read whole: the details list every entry, and the stream
// probe asked once, for a few MB, before it decoded them; every hold is back afterwards.
TEST(PictureMemory, ARealIconIsReadWholeForAFewMegabytes) {
  nolu::testing::TempDir dir;
  const std::vector<std::uint32_t> sides(std::begin(kRealIconSides), std::end(kRealIconSides));
  const fs::path icon = write(dir.path(), "app.ico", declared::ico_of_bitmaps(sides));
  RecordedMemory memory;
  auto details = read_media_details(icon.string(), memory.memory());
  ASSERT_TRUE(details.ok()) << details.error();
  ASSERT_EQ(details->streams.size(), sides.size());
  for (std::size_t i = 0; i < sides.size(); ++i) EXPECT_EQ(details->streams[i].width, sides[i]) << i;
  ASSERT_EQ(memory.asks().size(), 1u);
  EXPECT_GE(memory.asks()[0], real_icon_pixels() * 4) << "every entry is counted";
  EXPECT_LE(memory.asks()[0], 4u << 20);
  EXPECT_EQ(memory.held(), 0);

  auto probe = probe_media_details(icon.string(), memory.memory());
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe->kind, "image");
  EXPECT_EQ(memory.held(), 0);
}

// What the image information asks for is what its reader holds: the whole picture a format
// read through FFmpeg decodes (here a 1,080-byte BMP that decodes to 11520x11520), refused
// before it is decoded when it cannot be had; a PNG read row by row asks for its rows only.
TEST(PictureMemory, TheImageInformationAsksForWhatItsReaderHoldsBeforeItDecodes) {
  nolu::testing::TempDir dir;
  const fs::path bmp = write(dir.path(), "claims.bmp", declared::run_length_bmp(11520));
  RecordedMemory small(64u << 20);
  auto refused = read_image_info(bmp.string(), small.memory());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "无法解码图片: image too large: 11520x11520");
  ASSERT_EQ(small.asks().size(), 1u);
  EXPECT_GE(small.asks()[0], 11520ull * 11520) << "at least the decoded picture";

  const fs::path png = nolu::testing::media_fixture("memory_rows.png",
                                                    {"-f", "lavfi", "-i", "color=red:size=640x480", "-frames:v", "1"});
  RecordedMemory rows;
  auto read = read_image_info(png.string(), rows.memory());
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(rows.asks().size(), 1u);
  EXPECT_LT(rows.asks()[0], 640u * 480) << "rows, not the picture";
  EXPECT_EQ(rows.held(), 0);
}

}  // namespace
}  // namespace nolu::media
