// Encoding one track's stamped frames and handing the packets to the mux stage.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "base/result.h"
#include "transcode/audio_track_context.h"

namespace nolu::transcode {

// Sends one frame (pts in the encoder's time base) and writes every packet the encoder
// then gives (through the context's packet_writer when it has one). Fails with
// "encode send_frame failed: {e}" (the rules' send_frame text) or the writer's text.
Status encode_and_write_audio(AudioTrackContext& ctx, const AVFrame* frame);

// Ends the encoder's input and writes its remaining packets. Fails with
// "encode send_eof failed: {e}" (the rules' send_eof text) or the writer's flush text.
Status flush_audio_encoder(AudioTrackContext& ctx);

}  // namespace nolu::transcode
