/*
 * Checks the conversion of a time stamp between two time bases: the value times `from`, divided by
 * `to`, rounded in the named way. One table covers both signs, products wider than 64 bits,
 * results out of range and bases with a zero term.
 */
#include <gtest/gtest.h>

#include <limits>

#include "media/ffmpeg/time_rescale.h"

namespace nolu::media {
namespace {

struct RescaleCase {
  std::int64_t value;
  AVRational from;
  AVRational to;
  Rounding rounding;
  std::int64_t expected;
};

TEST(TimeRescale, RoundsAsNamedAndSaturates) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The value 5 in halves is 2.5: TowardZero gives 2 and Nearest gives 3, as ties go away from
  // zero. 1001 * 44100 / 30000 is 1471.47, cut to 1471. Twice kMax or kMin stays at that limit,
  // and a zero term gives 0.
  const RescaleCase cases[] = {
      {5, {1, 2}, {1, 1}, Rounding::TowardZero, 2},
      {-5, {1, 2}, {1, 1}, Rounding::TowardZero, -2},
      {-5, {1, 2}, {1, 1}, Rounding::Down, -3},
      {5, {1, 2}, {1, 1}, Rounding::Down, 2},
      {5, {1, 2}, {1, 1}, Rounding::Nearest, 3},
      {-5, {1, 2}, {1, 1}, Rounding::Nearest, -3},
      {4, {1, 3}, {1, 1}, Rounding::Nearest, 1},
      // 90 kHz stamps into 1/48000 sample counts.
      {90000, {1, 90000}, {1, 48000}, Rounding::TowardZero, 48000},
      {1001, {1, 30000}, {1, 44100}, Rounding::TowardZero, 1471},
      // A negative term in a base moves the sign, not the rounding.
      {5, {-1, 2}, {1, 1}, Rounding::TowardZero, -2},
      // Products beyond 64 bits on the way still give the right quotient.
      {kMax / 2, {1000000, 1}, {1000000, 1}, Rounding::TowardZero, kMax / 2},
      {kMax, {2, 1}, {1, 1}, Rounding::TowardZero, kMax},
      {kMin, {2, 1}, {1, 1}, Rounding::TowardZero, kMin},
      {7, {0, 1}, {1, 1}, Rounding::TowardZero, 0},
      {7, {1, 1}, {1, 0}, Rounding::TowardZero, 0},
  };
  for (const RescaleCase& c : cases)
    EXPECT_EQ(rescale(c.value, c.from, c.to, c.rounding), c.expected)
        << c.value << " " << c.from.num << "/" << c.from.den << " -> " << c.to.num << "/" << c.to.den;
}

}  // namespace
}  // namespace nolu::media
