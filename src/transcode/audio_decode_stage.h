// Decoding one track's source stream. Packet time stamps stay in the source stream's
// time base (the decoder was opened with it as pkt_timebase).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "base/result.h"
#include "media/encode/audio_encoder.h"
#include "transcode/audio_track_context.h"

namespace nolu::transcode {

// Hands the decoder its own writable reference of `packet` (the caller keeps the
// packet). A damaged packet (any decoder error but EAGAIN, the end and ENOMEM, see
// media::is_damaged_packet_error) is logged at Warn and passed over; any other refusal,
// AVERROR(EAGAIN) included, fails with "send_packet failed: {e} (ist=… pkt_pts=…
// pkt_dts=… pkt_size=… dec_tb=N/D)", or with the rules' texts their send_packet prefix.
Status send_packet_to_decoder(media::AudioTrackProcessor& track, const AVPacket* packet,
                              const AudioStageRules& rules = kDefaultAudioStageRules);

// Tells the decoder that no packet follows, so that it gives out what it still holds.
void send_end_to_decoder(media::AudioTrackProcessor& track);

// The next decoded frame into `frame`, completed with the default layout for its
// channel count when its order is unspecified and the decoder's rate when it has none.
// False when the decoder has no frame now (waiting for input, at its end, or after a
// decoding error, which is passed over).
bool receive_decoded_frame(media::AudioTrackProcessor& track, AVFrame* frame);

}  // namespace nolu::transcode
