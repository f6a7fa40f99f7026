// The track's filter chain (source "in", sink "out"). Only for tracks with has_filter.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <functional>

#include "base/result.h"
#include "media/encode/audio_encoder.h"

namespace nolu::transcode {

// Where each filtered frame goes; the frame is the caller's for the length of the call.
using FilteredFrameSink = std::function<Status(AVFrame*)>;

// Feeds one frame (its references go to the graph) and passes on every frame the sink
// then yields.
Status filter_frame(media::AudioTrackProcessor& track, AVFrame* frame, const FilteredFrameSink& next);

// Ends the graph's input and passes on everything it still yields.
Status flush_filter(media::AudioTrackProcessor& track, const FilteredFrameSink& next);

}  // namespace nolu::transcode
