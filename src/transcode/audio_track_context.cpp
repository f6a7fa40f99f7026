/*
 * Makes a frame described by the track's targets, with sample buffers from a pool when it is to
 * hold any.
 */
#include "transcode/audio_track_context.h"

#include "media/ffmpeg/ffmpeg_error.h"

namespace nolu::transcode {

Result<media::FramePtr> allocate_track_frame(const media::AudioTrackProcessor& track, media::AudioFramePool& pool,
                                             int samples, std::string_view failure_prefix) {
  media::FramePtr frame = media::make_frame();
  if (!frame) return err(std::string(failure_prefix) + media::av_error_text(AVERROR(ENOMEM)));
  av_channel_layout_copy(&frame->ch_layout, &track.target_layout.get());
  frame->format = track.target_sample_format;
  frame->sample_rate = static_cast<int>(track.target_sample_rate);
  frame->nb_samples = samples;
  if (samples > 0) {
    // The pool is given only the frame, so layout, format and sample count must be set on it
    // first. A count of 0 skips this and leaves a described frame without data.
    const int ret = pool.give_buffers(frame.get());
    if (ret < 0) return err(std::string(failure_prefix) + media::av_error_text(ret));
  }
  return frame;
}

}  // namespace nolu::transcode
