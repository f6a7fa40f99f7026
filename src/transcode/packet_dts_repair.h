// The time-stamp repair of every encoded packet the jobs write: decoding stamps rise
// strictly, and no presentation stamp lies before its decoding stamp. The compression's
// audio trusts a packet's own dts only within a window of frame steps; its video and the
// conversion's tracks trust any dts above the last one (one step, no window).
#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstdint>
#include <optional>

namespace nolu::transcode {

// Decoding time stamps of the written packets, in the output stream's time base. The
// first packet keeps its own dts (encoders with B-frames start below 0); later ones are
// repaired against the last one.
struct PacketDtsRepair {
  std::optional<std::int64_t> last_dts;  // none until a packet was written
  std::int64_t next_dts = 0;
  std::int64_t frame_step = 1;  // one frame in the output time base, at least 1
};

// Gives the packet a dts above the last one, within `window_steps` frame steps of the
// expected one (else the expected one; no window: any dts above the last one stands),
// and a pts of at least that dts; a pts already at or above it is kept. A packet with
// neither stamp takes the expected dts.
void repair_packet_dts(PacketDtsRepair& repair, AVPacket* packet, std::optional<int> window_steps);

// The muxer chose another time base at the header: a new frame step, counting restarts.
void restart_packet_dts(PacketDtsRepair& repair, std::int64_t frame_step);

}  // namespace nolu::transcode
