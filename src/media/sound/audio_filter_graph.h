// The audio filter graph of one track: "in" (abuffer) → the track's chain → an internal
// aformat that pins the encoder's sample format, rate and layout → "out" (abuffersink),
// which yields frames of exactly `frame_size` samples per channel (the last one before
// the end of input may be shorter).
//
// The graph is owned by its track and used on the job's thread only.
#pragma once

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cstdint>
#include <string>

#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::media {

// "time_base=1/R:sample_rate=R:sample_fmt=NAME:channel_layout=0xMASK" (mask in lower-case
// hex; a layout without a channel mask is written by its description instead).
std::string audio_filter_source_args(std::uint32_t sample_rate, AVSampleFormat format, const AVChannelLayout& layout);

Result<FilterGraphPtr> build_audio_filter_graph(std::uint32_t sample_rate, AVSampleFormat format,
                                                const AVChannelLayout& layout, int frame_size,
                                                const std::string& filter_text);

// Hands a frame to "in" (the frame's references are taken over by the graph).
Status add_frame_to_audio_filter(AVFilterGraph* graph, AVFrame* frame);
// Signals end of input to "in".
Status flush_audio_filter(AVFilterGraph* graph);
// The sink "out" to pull frames from with av_buffersink_get_frame; pulling stops at the
// first failure of any kind, which is not an error.
Result<AVFilterContext*> audio_filter_sink(AVFilterGraph* graph);

}  // namespace nolu::media
