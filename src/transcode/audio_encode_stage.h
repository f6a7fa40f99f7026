// Encoding one track's stamped frames and handing the packets to the mux stage.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "base/result.h"
#include "transcode/audio_track_context.h"

namespace nolu::transcode {

// Sends one frame (pts in the encoder's time base) and writes every packet the encoder
// then gives. Fails with "encode send_frame failed: {e}" or the mux stage's text.
Status encode_and_write_audio(AudioTrackContext& ctx, const AVFrame* frame);

// Ends the encoder's input and writes its remaining packets. Fails with
// "encode send_eof failed: {e}" or the mux stage's flush text.
Status flush_audio_encoder(AudioTrackContext& ctx);

}  // namespace nolu::transcode
