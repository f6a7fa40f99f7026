// The offsets of an anchored mark, shared by the picture and the video watermark.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "job/watermark_offsets.h"

namespace nolu::job {
namespace {

TEST(AnchoredOffsets, PixelsOrPercentsRoundedHalfAwayFromZeroAndSaturated) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::optional<float> x, y;
    std::optional<std::string> unit;
    std::pair<std::int32_t, std::int32_t> expected;
  };
  // A missing offset counts as 10, in pixels or in percent: 10 percent of 1920 is 192 and of 1080
  // is 108. The unit is matched without regard to case. Halves move away from zero, so -2.5 gives
  // -3 and -0.5 gives -1. NaN becomes 0, and 3e9, beyond the 32-bit range, stops at its limit.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {10, 10}},
      {2.5f, -2.5f, std::nullopt, {3, -3}},
      {0.49f, -0.5f, "px", {0, -1}},
      {10.0f, 50.0f, "percent", {192, 540}},
      {10.0f, 50.0f, "PerCent", {192, 540}},
      {std::nullopt, std::nullopt, "percent", {192, 108}},
      {std::nanf(""), 3e9f, std::nullopt, {0, kMax}},
      {-3e9f, 1.0f, std::nullopt, {kMin, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(anchored_offsets(c.x, c.y, c.unit, 1920, 1080), c.expected)
        << (c.x ? *c.x : -1) << "," << (c.y ? *c.y : -1) << " " << c.unit.value_or("-");
}

}  // namespace
}  // namespace nolu::job
