/*
 * Checks how large an image mark is drawn: image_mark_sizing answers with a target width, a scale
 * factor or neither, and height_for_width then gives the height that keeps the proportions for a
 * width.
 */
#include "job/watermark_size.h"

#include <gtest/gtest.h>

namespace nolu::job {
namespace {

TEST(MarkSizing, ModeAndValueDecideElseScale) {
  struct Case {
    const char* what;
    std::optional<std::string> mode;
    std::optional<float> value;
    float scale;
    std::uint32_t base_width;
    MarkSizing expected;
  };
  // 20 is read as a percentage (1000 * 20 / 100 = 200) and 0.3 as a fraction (1920 * 0.3 = 576). A
  // width of 0.128 is raised to 1. An empty result means no resizing, as for a factor of 1 or
  // nearly 1.
  const Case cases[] = {
      {"percent of the width", "video_width_ratio", 20.0f, 0.2f, 1000, {200u, std::nullopt}},
      {"fraction of the width", "video_width_ratio", 0.3f, 1.0f, 1920, {576u, std::nullopt}},
      {"at least one pixel", "video_width_ratio", 0.0001f, 1.0f, 1280, {1u, std::nullopt}},
      {"factor", "scale", 0.5f, 2.0f, 1000, {std::nullopt, 0.5f}},
      {"factor of one", "scale", 1.0f, 2.0f, 1000, {}},
      {"unknown mode", "Scale", 0.5f, 2.0f, 1000, {}},
      {"mode without value", "video_width_ratio", std::nullopt, 0.5f, 1000, {std::nullopt, 0.5f}},
      {"scale alone", std::nullopt, std::nullopt, 0.2f, 1000, {std::nullopt, 0.2f}},
      {"scale within the tolerance", std::nullopt, std::nullopt, 1.0005f, 1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MarkSizing got = image_mark_sizing(c.mode, c.value, c.scale, c.base_width);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.factor, c.expected.factor);
  }
}

TEST(MarkSizing, HeightFollowsTheAspectAsFfmpegRoundsIt) {
  // Source width, source height, wanted width: 200 * 50 / 100 = 100.
  EXPECT_EQ(height_for_width(100, 50, 200), 100u);
  EXPECT_EQ(height_for_width(3, 1, 5), 2u);     // 1.67
  EXPECT_EQ(height_for_width(4, 1, 2), 1u);     // 0.5 rounds up
  EXPECT_EQ(height_for_width(1000, 1, 1), 1u);  // never 0
}

}  // namespace
}  // namespace nolu::job
