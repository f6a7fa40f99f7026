/*
 * Checks whether a time in seconds breaks the run of a clock, and whether the container's format
 * flags allow such breaks.
 */
#include "media/decode/clock_jumps.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace nolu::media {

bool clock_may_jump(const AVFormatContext* input) {
  return input && input->iformat && (input->iformat->flags & AVFMT_TS_DISCONT);
}

bool is_clock_jump(double time, double last_time, double expected_time) {
  constexpr double kStepBack = 0.1;
  constexpr double kLeapAhead = 10.0;
  return time + kStepBack < last_time || time > expected_time + kLeapAhead;
}

namespace {
bool leaps_far_beyond(double time, double from) { return time > from && is_clock_jump(time, from, from); }
}  // namespace

bool is_stray_picture_time(double time, double last_time, double duration) {
  // With a last time of 5 and a duration of 60, 65 passes the first test but not the second; 71
  // passes both.
  return duration > 0 && leaps_far_beyond(time, last_time) && leaps_far_beyond(time, duration);
}

}  // namespace nolu::media
