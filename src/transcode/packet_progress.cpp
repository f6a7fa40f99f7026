/*
 * Turns a packet's time stamp into a percentage of the input's duration, for example pts 90000 at
 * 1/90000 in a 4-second input into 25.
 */
#include "transcode/packet_progress.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cmath>

#include "media/ffmpeg/time_rescale.h"

namespace nolu::transcode {

double packet_progress(std::int64_t pts, AVRational time_base, double duration_seconds) {
  double micros = 0.0;
  if (pts != 0 && time_base.num != 0 && time_base.den != 0)
    micros = static_cast<double>(media::rescale(pts, time_base, AVRational{1, 1000000}, media::Rounding::TowardZero));
  double progress = micros / (1000000.0 * duration_seconds) * 100.0;
  // A zero duration gives infinity or NaN; without this line the clamp would turn infinity into
  // 99.
  if (!std::isfinite(progress)) progress = 0.0;
  return std::clamp(progress, 0.0, 99.0);
}

std::optional<double> progress_after_packet(std::uint64_t count, std::int64_t pts, AVRational time_base,
                                            double duration_seconds) {
  // Written as a negated comparison so that a NaN duration is refused too. A count of 0 passes the
  // interval test.
  if (count % kProgressPacketInterval != 0 || !(duration_seconds > 0) || pts == AV_NOPTS_VALUE) return std::nullopt;
  return packet_progress(pts, time_base, duration_seconds);
}

std::optional<double> progress_after_packet(std::uint64_t count, std::int64_t pts, AVRational time_base,
                                            const DurationSource& duration) {
  // Repeats the other overload's tests because duration() is evaluated before that overload can
  // run them.
  if (count % kProgressPacketInterval != 0 || pts == AV_NOPTS_VALUE) return std::nullopt;
  return progress_after_packet(count, pts, time_base, duration());
}

}  // namespace nolu::transcode
