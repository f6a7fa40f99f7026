// libswresample contexts from what a decoder or a decoded frame delivers to a target
// format, layout and rate.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::media {

struct AudioFormat {
  AVSampleFormat sample_format = AV_SAMPLE_FMT_NONE;
  ChannelLayout layout;
  int sample_rate = 0;
};

// An initialised resampler with the two sides it was built for (callers rebuild it when
// the input side changes).
struct Resampler {
  SwrPtr context;
  AudioFormat input;
  AudioFormat output;
};

// A layout fit for libswresample: the given one when its order is specified, else the
// default layout for its channel count.
ChannelLayout specified_layout_or_default(const AVChannelLayout& layout);

// The FFmpeg error code of the first call that fails, for callers with their own texts.
Result<Resampler, int> create_resampler_with_code(const AudioFormat& input, const AudioFormat& output);
// Fails with "Operation failed: {e}".
Result<Resampler> create_resampler(const AudioFormat& input, const AudioFormat& output);
Result<Resampler> create_decoder_resampler(const AVCodecContext* decoder, AVSampleFormat target_format,
                                           const AVChannelLayout& target_layout, int target_rate);
// The frame's rate, or `fallback_rate` when the frame says 0.
Result<Resampler> create_audio_resampler(const AVFrame* frame, int fallback_rate, AVSampleFormat target_format,
                                         const AVChannelLayout& target_layout, int target_rate);

}  // namespace nolu::media
