#include "transcode/audio_fifo_stage.h"

#include <algorithm>
#include <vector>

#include "media/ffmpeg_handles.h"
#include "transcode/audio_encode_stage.h"

namespace nolu::transcode {
namespace {

std::string_view frame_failure(const AudioTrackContext& ctx) {
  return ctx.rules->texts ? ctx.rules->texts->send_frame : "encode send_frame failed: ";
}

Status stamp_and_encode(AudioTrackContext& ctx, AVFrame* frame) {
  frame->pts = ctx.track.next_pts;
  ctx.track.next_pts += frame->nb_samples;
  if (ctx.encoder_input) return (*ctx.encoder_input)(frame);
  return encode_and_write_audio(ctx, frame);
}

Status encode_whole_fifo_frames(AudioTrackContext& ctx) {
  media::AudioTrackProcessor& t = ctx.track;
  const std::size_t whole = static_cast<std::size_t>(t.frame_size) * static_cast<std::size_t>(t.fifo->channels());
  while (t.fifo->held_samples() >= whole) {
    NOLU_ASSIGN_OR_RETURN(media::FramePtr frame,
                          allocate_track_frame(t, t.encoder_frames, t.frame_size, frame_failure(ctx)));
    if (!media::pop_fifo_to_frame(*t.fifo, frame.get(), t.frame_size)) break;
    NOLU_TRY(stamp_and_encode(ctx, frame.get()));
  }
  return {};
}

}  // namespace

Status encode_fifo_frames(AudioTrackContext& ctx, AVFrame* frame, Levels levels) {
  if (levels == Levels::Apply && ctx.adjustments) {
    const AudioLevelAdjustments& a = *ctx.adjustments;
    if (!apply_volume_and_silence(frame, a.volume_gain, a.remove_silence, a.silence_threshold)) return {};
  }
  if (!ctx.track.fifo) return stamp_and_encode(ctx, frame);
  media::push_frame_to_fifo(*ctx.track.fifo, frame);
  return encode_whole_fifo_frames(ctx);
}

// Encoders that take a short last frame (or frames of any size) end exactly where the
// sound ends; padding it to a whole frame would lengthen a lossless output.
bool takes_short_last_frame(const AVCodecContext* encoder) {
  return encoder && encoder->codec &&
         (encoder->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
}

Status encode_short_tail(AudioTrackContext& ctx, int samples) {
  media::AudioTrackProcessor& t = ctx.track;
  NOLU_ASSIGN_OR_RETURN(media::FramePtr frame, allocate_track_frame(t, t.encoder_frames, samples, frame_failure(ctx)));
  const std::vector<float> rest = t.fifo->take_all_samples();
  media::write_samples_to_frame(frame.get(), rest, samples, t.fifo->channels());
  return stamp_and_encode(ctx, frame.get());
}

// FifoTail::AsLeft: whatever the encoder takes, it gets the samples as they are.
Status encode_tail_as_left(AudioTrackContext& ctx, int samples) {
  media::AudioTrackProcessor& t = ctx.track;
  NOLU_ASSIGN_OR_RETURN(media::FramePtr frame, allocate_track_frame(t, t.encoder_frames, samples, frame_failure(ctx)));
  media::pop_fifo_to_frame(*t.fifo, frame.get(), samples);
  return stamp_and_encode(ctx, frame.get());
}

Status encode_fifo_tail(AudioTrackContext& ctx) {
  media::AudioTrackProcessor& t = ctx.track;
  if (!t.fifo) return {};
  const std::size_t held = t.fifo->held_samples();
  const auto channels = static_cast<std::size_t>(t.fifo->channels());
  if (held < channels) return {};
  const int left = static_cast<int>(held / channels);
  if (ctx.rules->tail == FifoTail::AsLeft) return encode_tail_as_left(ctx, left);
  if (left < t.frame_size && takes_short_last_frame(t.encoder.get())) return encode_short_tail(ctx, left);
  const int samples = std::max<int>(t.frame_size, static_cast<int>(held / channels));
  NOLU_ASSIGN_OR_RETURN(media::FramePtr frame, allocate_track_frame(t, t.encoder_frames, samples, frame_failure(ctx)));
  const int layout_channels = t.target_layout.channels();
  std::vector<float> padded(static_cast<std::size_t>(samples) * static_cast<std::size_t>(layout_channels), 0.0f);
  const std::vector<float> rest = t.fifo->take_all_samples();
  std::copy_n(rest.begin(), std::min(rest.size(), padded.size()), padded.begin());
  media::write_samples_to_frame(frame.get(), padded, samples, layout_channels);
  // Its samples were adjusted on their way into the FIFO.
  return encode_fifo_frames(ctx, frame.get(), Levels::Skip);
}

}  // namespace nolu::transcode
