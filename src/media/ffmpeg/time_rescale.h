// Moving a count from one time base to another with the rounding named at the call,
// in 128-bit arithmetic so that large stamps times large bases cannot overflow on the
// way. av_rescale_q rounds to nearest and gives INT64_MIN on overflow; the jobs'
// stamp rules truncate and saturate instead.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>

namespace nolu::media {

enum class Rounding {
  TowardZero,  // as integer division: -2.5 → -2
  Down,        // toward minus infinity: -2.5 → -3
  Nearest,     // halves away from zero: -2.5 → -3, 2.5 → 3
};

// value × from / to, saturated at the 64-bit limits; 0 when either base has a zero term.
std::int64_t rescale(std::int64_t value, AVRational from, AVRational to, Rounding rounding);

}  // namespace nolu::media
