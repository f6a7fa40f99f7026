#include "transcode/audio_fifo_stage.h"

#include <algorithm>

#include "media/ffmpeg/ffmpeg_handles.h"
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
  const auto whole = static_cast<std::size_t>(t.frame_size);
  while (t.fifo->held_per_channel() >= whole) {
    NOLU_ASSIGN_OR_RETURN(media::FramePtr frame,
                          allocate_track_frame(t, t.encoder_frames, t.frame_size, frame_failure(ctx)));
    if (!t.fifo->pop_to_frame(frame.get(), t.frame_size)) break;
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
  ctx.track.fifo->push_frame(frame);
  return encode_whole_fifo_frames(ctx);
}

// Encoders that take a short last frame (or frames of any size) end exactly where the
// sound ends; padding it to a whole frame would lengthen a lossless output.
bool takes_short_last_frame(const AVCodecContext* encoder) {
  return encoder && encoder->codec &&
         (encoder->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
}

namespace {

// The rest as one frame of `samples` per channel: as it is when `samples` is what is left
// (a short last frame, or FifoTail::AsLeft, where the encoder pads it if it must), padded
// with silence when `samples` is more.
Result<media::FramePtr> drain_fifo_to_frame(AudioTrackContext& ctx, int samples) {
  media::AudioTrackProcessor& t = ctx.track;
  NOLU_ASSIGN_OR_RETURN(media::FramePtr frame, allocate_track_frame(t, t.encoder_frames, samples, frame_failure(ctx)));
  t.fifo->drain_to_frame(frame.get(), samples);
  return frame;
}

}  // namespace

Status encode_fifo_tail(AudioTrackContext& ctx) {
  media::AudioTrackProcessor& t = ctx.track;
  if (!t.fifo) return {};
  const int left = static_cast<int>(t.fifo->held_per_channel());
  if (left == 0) return {};
  if (ctx.rules->tail == FifoTail::AsLeft || (left < t.frame_size && takes_short_last_frame(t.encoder.get()))) {
    NOLU_ASSIGN_OR_RETURN(media::FramePtr rest, drain_fifo_to_frame(ctx, left));
    return stamp_and_encode(ctx, rest.get());
  }
  NOLU_ASSIGN_OR_RETURN(media::FramePtr padded, drain_fifo_to_frame(ctx, std::max(t.frame_size, left)));
  // Its samples were adjusted on their way into the FIFO.
  return encode_fifo_frames(ctx, padded.get(), Levels::Skip);
}

}  // namespace nolu::transcode
