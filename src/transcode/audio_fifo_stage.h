// The last step before the encoder: level adjustments, re-chunking through the track's
// FIFO to the encoder's frame size, and the frames' time stamps (in samples, from the
// track's next_pts).
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "base/result.h"
#include "transcode/audio_track_context.h"

namespace nolu::transcode {

enum class Levels { Apply, Skip };

// One frame in the track's targets. With adjustments (and Levels::Apply) a frame they
// leave out is dropped without advancing the time stamps. Without a FIFO the frame goes
// to the encoder as it is; with one, every whole encoder frame it completes does.
Status encode_fifo_frames(AudioTrackContext& ctx, AVFrame* frame, Levels levels);

// What is left in the FIFO at the end of input becomes one last frame, padded with
// silence to the encoder's frame size, or as it is with FifoTail::AsLeft. Nothing when
// the FIFO is empty or absent. Frames that cannot be made fail with the rules' send_frame
// text when they have texts.
Status encode_fifo_tail(AudioTrackContext& ctx);

}  // namespace nolu::transcode
