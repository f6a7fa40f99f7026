#include "transcode/audio_resample_stage.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <fmt/format.h>

#include "media/audio_resampler.h"
#include "media/debug_text.h"
#include "transcode/audio_track_context.h"
#include "media/ffmpeg_error.h"

namespace nolu::transcode {
namespace {

struct ResampleStep {
  int code = 0;  // swr_convert_frame's result
  media::FramePtr frame;
};

// `input` null drains. The frame's nb_samples becomes the count actually written.
Result<ResampleStep> convert(media::AudioTrackProcessor& track, const AVFrame* input) {
  SwrContext* swr = track.resampler.context.get();
  const int room = swr_get_out_samples(swr, input ? input->nb_samples : 0);
  if (room < 0) return err("resample failed: " + media::av_error_text(room));
  NOLU_ASSIGN_OR_RETURN(media::FramePtr frame,
                        allocate_track_frame(track, track.resampled_frames, room, "resample failed: "));
  if (room == 0) return ResampleStep{0, std::move(frame)};
  const int code = swr_convert_frame(swr, frame.get(), input);
  if (code < 0) frame->nb_samples = 0;
  return ResampleStep{code, std::move(frame)};
}

// The resampler refuses a frame whose format differs from the one it was built for.
bool is_input_changed_error(int code) { return code == AVERROR_INPUT_CHANGED; }

std::string retry_failure(int code, const AVFrame* decoded, const media::AudioTrackProcessor& track) {
  const auto format = static_cast<AVSampleFormat>(decoded->format);
  return fmt::format(
      "resample(retry) failed: {} (decoded fmt={} rate={} channels={} layout_ch={} target fmt={} rate={} layout_ch={})",
      media::av_error_text(code), media::debug_sample_format(format), decoded->sample_rate,
      decoded->ch_layout.nb_channels, decoded->ch_layout.nb_channels,
      media::debug_sample_format(track.target_sample_format), track.target_sample_rate, track.target_layout.channels());
}

}  // namespace

Result<media::FramePtr> resample_frame(media::AudioTrackProcessor& track, const AVFrame* decoded) {
  NOLU_ASSIGN_OR_RETURN(ResampleStep first, convert(track, decoded));
  if (first.code >= 0) return std::move(first.frame);
  if (!is_input_changed_error(first.code)) return err("resample failed: " + media::av_error_text(first.code));

  NOLU_ASSIGN_OR_RETURN(track.resampler, media::create_audio_resampler(
                                             decoded, track.decoder->sample_rate, track.target_sample_format,
                                             track.target_layout.get(), static_cast<int>(track.target_sample_rate)));
  NOLU_ASSIGN_OR_RETURN(ResampleStep retry, convert(track, decoded));
  if (retry.code < 0) return err(retry_failure(retry.code, decoded, track));
  return std::move(retry.frame);
}

Result<media::FramePtr> drain_resampler(media::AudioTrackProcessor& track) {
  NOLU_ASSIGN_OR_RETURN(ResampleStep rest, convert(track, nullptr));
  if (rest.code < 0) return err("resample failed: " + media::av_error_text(rest.code));
  return std::move(rest.frame);
}

}  // namespace nolu::transcode
