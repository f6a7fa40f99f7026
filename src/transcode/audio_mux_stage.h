// Writing one track's encoded packets into the output, interleaved with the other tracks.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "transcode/audio_track_context.h"

namespace nolu::transcode {

// Makes decoding time stamps strictly increasing per track: dts = the packet's dts, else
// its pts, else last + 1 (0 for the first); a value not above the last becomes last + 1;
// pts is raised to at least the new dts (set to it when missing). Updates `last_dts`.
void repair_packet_timestamps(AVPacket* packet, std::optional<std::int64_t>& last_dts);

// "ist=… ost=… codec=… target_rate=… channels=… frame_size=… enc_tb=N/D ost_tb=N/D
// pkt_pts=… pkt_dts=… pkt_size=…" for the write-failure messages.
std::string audio_packet_trace(const AudioTrackContext& ctx, const AVPacket* packet);

enum class EncoderPhase { Running, Flushing };

// Sets the track's output stream, rescales from the encoder's time base to the output
// stream's, repairs the time stamps and writes (the packet is consumed). Adds the size to
// the track's bytes_written. Fails with "encode write_interleaved failed: {e} ({trace})",
// or "encode flush write_interleaved failed: …" while flushing, after an Error log line.
Status write_audio_packet(AudioTrackContext& ctx, AVPacket* packet, EncoderPhase phase);

// Packets made ready for the output but not yet written, in the order they were made.
struct DeferredAudioPackets {
  struct Entry {
    media::PacketPtr packet;  // stream index and time stamps already set
    std::string trace;
    EncoderPhase phase = EncoderPhase::Running;
    // Set: a refused write fails with this prefix and FFmpeg's description, unlogged (the
    // compression's form) instead of write_audio_packet's.
    const char* failure_prefix = nullptr;
  };
  std::vector<Entry> entries;
};

// Writes the deferred packets in order (they are consumed) and empties the list, failing
// as write_audio_packet would on the first packet the muxer refuses.
Status write_deferred_audio_packets(AVFormatContext* output, DeferredAudioPackets& deferred);

}  // namespace nolu::transcode
