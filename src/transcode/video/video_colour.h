// The source's colour on a video job's encoder: its sample range and its colour
// description (primaries, transfer, matrix), which the encoder writes into its stream
// and the container's stream parameters take from it. Both video jobs set it before the
// encoder opens; the scaler then keeps or converts the values to match (video_scale_stage.h).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/encode/video_output.h"

namespace nolu::transcode {

// What the decoder (its stream parameters) gives an encoder of `encoder` writing `output`
// pictures:
// - primaries and transfer always; the matrix only from YUV to YUV (an RGB picture on
//   either side has none to carry);
// - the range as the source has it, except where the output format decides it: a yuvj
//   format is full range, an RGB one has none. A yuvj source keeps the road it had: its
//   values become limited range and no range is named. An encoder that publishes the
//   ranges it takes (FFmpeg 7.1 and later) gets one of them, limited where it can.
media::VideoColour source_colour(const AVCodecContext* decoder, const AVCodec* encoder, AVPixelFormat output);
// source_colour onto the encoder, whose codec and pixel format are set; its matrix is
// left as it is where the colour carries none.
void carry_source_colour(const AVCodecContext* decoder, AVCodecContext* encoder);

}  // namespace nolu::transcode
