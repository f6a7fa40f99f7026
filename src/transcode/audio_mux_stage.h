// Handing one track's encoded packets to the output's sink, interleaved with the other tracks.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstdint>
#include <string>

#include "base/result.h"
#include "media/encode/output_sink.h"
#include "transcode/audio_track_context.h"

namespace nolu::transcode {

// The rule of an encoded audio track's stream in the audio jobs and the video conversion:
// decoding time stamps strictly rising, one tick at least (dts = the packet's dts, else
// its pts, else last + 1; a value not above the last becomes last + 1; pts raised to at
// least the new dts), any rising dts trusted.
media::StreamRules encoded_audio_stream_rules();

// "ist=… ost=… codec=… target_rate=… channels=… frame_size=… enc_tb=N/D ost_tb=N/D
// pkt_pts=… pkt_dts=… pkt_size=…" for the write-failure messages, with the packet's
// stamps and size as the sink handed them over.
std::string audio_packet_trace(const AudioTrackContext& ctx, std::int64_t pts, std::int64_t dts, int size);

enum class EncoderPhase { Running, Flushing };

// The packet (consumed) to the track's output stream through the sink, from the
// encoder's time base; or, when the context hands over, kept in the sink for the job's
// thread. Fails with "encode write_interleaved failed: {e} ({trace})", or "encode flush
// write_interleaved failed: …" while flushing, after an Error log line (for a handed-over
// packet, when the job's thread writes it).
Status write_audio_packet(AudioTrackContext& ctx, AVPacket* packet, EncoderPhase phase);

}  // namespace nolu::transcode
