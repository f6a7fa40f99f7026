// Progress of the packet loops of the audio jobs, reported every 50th counted packet.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <functional>
#include <optional>

namespace nolu::transcode {

inline constexpr std::uint64_t kProgressPacketInterval = 50;

// t = pts × num × 1,000,000 ÷ den in 128-bit integers, truncated; t ÷ (1,000,000 ×
// duration) × 100, 0 when not finite, clamped to [0, 99]: "complete" alone says 100.
double packet_progress(std::int64_t pts, AVRational time_base, double duration_seconds);

// The progress to send after the count-th counted packet, if any: only every 50th, for a
// positive duration and a packet with a pts.
std::optional<double> progress_after_packet(std::uint64_t count, std::int64_t pts, AVRational time_base,
                                            double duration_seconds);

// The input's duration in seconds, known at once or only later (a probe that runs beside
// the job): the loops ask for it only when a progress value is due.
using DurationSource = std::function<double()>;

std::optional<double> progress_after_packet(std::uint64_t count, std::int64_t pts, AVRational time_base,
                                            const DurationSource& duration);

}  // namespace nolu::transcode
