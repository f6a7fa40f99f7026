// How long the audio of a file lasts: the container's and the stream's claims, corrected
// by the end of the last audio packet.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "media/picture/picture_memory.h"

struct AVFormatContext;

namespace nolu::media {

// Seconds, for a file of its own; fails with the init text or "无法打开输入文件: {e}". A
// file without audio gives the container duration or 0. The pictures its stream probe
// decodes (a cover's) are asked of `memory` first (media/files/media_io.h).
Result<double> probe_audio_duration(const std::string& path, const PictureMemory& memory = {});

// The duration of an input the caller opened with its stream information read and will
// read itself afterwards: the metadata value from its streams, then the packet tail from
// reading every packet of it; then the input is sought back to its first packet, so its
// packets can be read once more from the start. Logs the duration line. The duration never
// fails (a file without audio gives the container duration or 0); `rewound` tells whether
// the input can be read again or must be opened anew.
//
// Threads: the caller's; the input is the caller's and is used only during the call.
struct InputDuration {
  double seconds = 0;
  Status rewound;
};
InputDuration read_audio_duration_and_rewind(AVFormatContext* input, const std::string& path);

// The metadata duration from the best audio stream's duration (seconds, when above 0)
// and the container duration in microseconds.
double metadata_audio_duration(std::optional<double> stream_seconds, std::int64_t container_us);

// The final choice between the metadata duration and the packet tail.
double select_audio_duration(double metadata, std::optional<double> packet_tail);

// Number forms of the duration log line: shortest ("12", "12.5") and debug ("12.0").
std::string shortest_number(double value);
std::string debug_number(double value);

}  // namespace nolu::media
