/*
 * Rescales in exact 128-bit integers: multiplies, divides toward zero, corrects the quotient from
 * the remainder as the rounding asks, then clamps to 64 bits.
 */
#include "media/ffmpeg/time_rescale.h"

#include <limits>

namespace nolu::media {

std::int64_t rescale(std::int64_t value, AVRational from, AVRational to, Rounding rounding) {
  if (from.num == 0 || from.den == 0 || to.num == 0 || to.den == 0) return 0;
  using Wide = __int128;
  // At most 2^63 × 2^31 × 2^31 = 2^125, which a signed 128-bit integer holds.
  Wide numerator = static_cast<Wide>(value) * from.num * to.den;
  Wide denominator = static_cast<Wide>(from.den) * to.num;
  // With a positive denominator, the numerator's sign is the exact result's sign in the
  // corrections below.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  Wide quotient = numerator / denominator;  // truncated toward zero
  const Wide remainder = numerator % denominator;
  if (remainder != 0) {
    if (rounding == Rounding::Down && numerator < 0) --quotient;
    if (rounding == Rounding::Nearest) {
      // For -5/2 the quotient is -2 and the remainder -1; twice 1 reaches 2, so the result is -3.
      const Wide twice = (remainder < 0 ? -remainder : remainder) * 2;
      if (twice >= denominator) quotient += numerator < 0 ? -1 : 1;
    }
  }
  constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
  constexpr Wide kMin = std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(quotient > kMax ? kMax : quotient < kMin ? kMin : quotient);
}

}  // namespace nolu::media
