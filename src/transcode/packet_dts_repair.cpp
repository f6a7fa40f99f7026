/*
 * Rewrites packet time stamps in place, carrying the last written dts from one packet to the next.
 */
#include "transcode/packet_dts_repair.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>

namespace nolu::transcode {

void repair_packet_dts(PacketDtsRepair& r, AVPacket* packet, std::optional<int> window_steps) {
  const std::int64_t f = r.frame_step;
  const bool has_pts = packet->pts != AV_NOPTS_VALUE;
  const std::int64_t d = packet->dts != AV_NOPTS_VALUE ? packet->dts : has_pts ? packet->pts : r.next_dts;
  std::int64_t dts = d;
  if (r.last_dts) {
    const std::int64_t expected = *r.last_dts + f;
    // With last_dts 100, a step of 10 and a window of 3, expected is 110 and the limit 140: 105
    // and 140 stand, 100 and 141 become 110.
    const bool within = !window_steps || d <= expected + *window_steps * f;
    if (!(d > *r.last_dts && within)) dts = expected;
  }
  packet->dts = dts;
  packet->pts = has_pts && packet->pts >= dts ? packet->pts : dts;
  r.last_dts = dts;
  r.next_dts = dts + f;
}

void restart_packet_dts(PacketDtsRepair& r, std::int64_t frame_step) {
  // A step of 0 would make expected equal last_dts, and the stamps would stop rising.
  r.frame_step = std::max<std::int64_t>(1, frame_step);
  r.last_dts.reset();
  r.next_dts = 0;
}

}  // namespace nolu::transcode
