#include "transcode/audio_filter_stage.h"

extern "C" {
#include <libavfilter/buffersink.h>
}

#include "media/sound/audio_filter_graph.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::transcode {
namespace {

// Pulling stops at the first failure of any kind (nothing ready, end, or an error),
// which is no error of the track.
Status pull_filtered(media::AudioTrackProcessor& track, const FilteredFrameSink& next) {
  if (!track.filter_graph) return err("Audio filter graph not initialized");
  NOLU_ASSIGN_OR_RETURN(AVFilterContext * sink, media::audio_filter_sink(track.filter_graph.get()));
  media::FramePtr filtered = media::make_frame();
  if (!filtered) return {};
  while (av_buffersink_get_frame(sink, filtered.get()) >= 0) {
    Status passed = next(filtered.get());
    av_frame_unref(filtered.get());
    if (!passed.ok()) return passed;
  }
  return {};
}

}  // namespace

Status filter_frame(media::AudioTrackProcessor& track, AVFrame* frame, const FilteredFrameSink& next) {
  NOLU_TRY(media::add_frame_to_audio_filter(track.filter_graph.get(), frame));
  return pull_filtered(track, next);
}

Status flush_filter(media::AudioTrackProcessor& track, const FilteredFrameSink& next) {
  NOLU_TRY(media::flush_audio_filter(track.filter_graph.get()));
  return pull_filtered(track, next);
}

}  // namespace nolu::transcode
