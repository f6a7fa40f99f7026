/*
 * Checks when a picture's time counts as a break in the clock, judged against the last time and
 * the expected one.
 */
#include "media/decode/clock_jumps.h"

#include <gtest/gtest.h>

namespace nolu::media {
namespace {

struct JumpCase {
  const char* name;
  double time, last, expected;
  bool jump;
};

// 25 fps pictures: the last one at 10.00 s leads to 10.04 s.
TEST(ClockJumps, OnlyAStepBackOrAFarLeapIsAJump) {
  // Going back 0.05 s is tolerated while 8.6 s is a jump; forward, 7.96 s past the expected time
  // is a gap, 10.06 s a jump.
  const JumpCase cases[] = {
      {"the next picture", 10.04, 10.0, 10.04, false},
      {"faster than before (variable rate)", 10.01, 10.0, 10.04, false},
      {"jitter a little back", 9.95, 10.0, 10.04, false},
      {"a recording starting again", 1.4, 10.0, 10.04, true},
      {"a gap of some seconds", 18.0, 10.0, 10.04, false},
      {"a leap past ten seconds", 20.1, 10.0, 10.04, true},
  };
  for (const JumpCase& c : cases) EXPECT_EQ(is_clock_jump(c.time, c.last, c.expected), c.jump) << c.name;
}

// Without a format there is nothing to mark, so the answer is no.
TEST(ClockJumps, OnlyContainersFfmpegMarksMayJump) { EXPECT_FALSE(clock_may_jump(nullptr)); }

}  // namespace
}  // namespace nolu::media
