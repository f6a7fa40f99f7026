/*
 * Converts a microsecond offset into stream ticks: 500000 at 1/90000 gives 45000.
 */
#include "transcode/start_offset.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace nolu::transcode {

std::int64_t start_offset_in_stream(std::int64_t start_offset_us, AVRational time_base) {
  // Keeps a zero denominator out of the rescaling.
  if (time_base.num <= 0 || time_base.den <= 0) return 0;
  return av_rescale_q(start_offset_us, AV_TIME_BASE_Q, time_base);
}

}  // namespace nolu::transcode
