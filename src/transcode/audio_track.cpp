/*
 * Drives one re-encoded audio track: each packet is decoded, its frames are resampled, and the
 * result passes through the optional filter to the FIFO and the encoder. The decoding half hands
 * its frames to a callback, so it can run apart from the encoding half; process_audio_track_packet
 * joins the two by passing the encoding half as that callback. The first frame settles where
 * next_pts starts. Finishing empties the stages from front to back, after which the track can take
 * no more packets.
 */
#include "transcode/audio_track.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <fmt/format.h>

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/time_rescale.h"
#include "transcode/audio_decode_stage.h"
#include "transcode/audio_encode_stage.h"
#include "transcode/audio_fifo_stage.h"
#include "transcode/audio_filter_stage.h"
#include "transcode/audio_resample_stage.h"

namespace nolu::transcode {
namespace {

// Levels are applied behind the filter, so a filtered track gets them once, like one without a
// filter. The returned sink refers to ctx and must not outlive it.
FilteredFrameSink to_encoder(AudioTrackContext& ctx) {
  return [&ctx](AVFrame* filtered) { return encode_fifo_frames(ctx, filtered, Levels::Apply); };
}

// A frame in the track's targets on its way to the encoder.
Status forward_resampled(AudioTrackContext& ctx, AVFrame* frame) {
  if (!ctx.track.has_filter) return encode_fifo_frames(ctx, frame, Levels::Apply);
  return filter_frame(ctx.track, frame, to_encoder(ctx));
}

using ResampledSink = std::function<Status(media::FramePtr)>;

Status forward_decoded(media::AudioTrackProcessor& track, const AVFrame* decoded, const ResampledSink& sink,
                       const AudioStageRules& rules) {
  // Done before resampling, so the first decoded frame counts even if the resampler gives no
  // samples for it yet. AfterStartOffset below waits for the first frame that yields samples.
  if (rules.first_frame == FirstFramePlacement::SinceStart) place_since_start(track, decoded);
  NOLU_ASSIGN_OR_RETURN(media::FramePtr resampled, resample_frame(track, decoded, rules));
  if (resampled->nb_samples == 0) return {};
  if (rules.first_frame == FirstFramePlacement::AfterStartOffset) align_first_frame(track, decoded->pts);
  return sink(std::move(resampled));
}

Status forward_decoder_output(media::AudioTrackProcessor& track, const ResampledSink& sink,
                              const AudioStageRules& rules) {
  media::FramePtr decoded = media::make_frame();
  if (!decoded) return err("Operation failed: " + media::av_error_text(AVERROR(ENOMEM)));
  while (receive_decoded_frame(track, decoded.get())) {
    Status forwarded = forward_decoded(track, decoded.get(), sink, rules);
    av_frame_unref(decoded.get());
    if (!forwarded.ok()) return forwarded;
  }
  return {};
}

ResampledSink encoding_sink(AudioTrackContext& ctx) {
  return [&ctx](media::FramePtr frame) { return forward_resampled(ctx, frame.get()); };
}

Status drain_resampler_into_track(AudioTrackContext& ctx) {
  for (;;) {
    NOLU_ASSIGN_OR_RETURN(media::FramePtr rest, drain_resampler(ctx.track, *ctx.rules));
    if (rest->nb_samples == 0) return {};
    NOLU_TRY(forward_resampled(ctx, rest.get()));
  }
}

}  // namespace

void align_first_frame(media::AudioTrackProcessor& track, std::int64_t first_pts) {
  if (track.first_frame_seen) return;
  // Set before the checks below: a first frame without a time stamp uses up the one chance, and
  // later frames do not move next_pts.
  track.first_frame_seen = true;
  if (first_pts == AV_NOPTS_VALUE) return;
  // A first frame ahead of the start offset counts from 0: with an offset of 1000, pts 1500 gives
  // 500, but pts 200 gives 200.
  const std::int64_t offset = first_pts < track.start_offset ? 0 : track.start_offset;
  const std::int64_t since_start = first_pts - offset;
  // Decoded stamps are in the packets' time base; an audio decoder's own is 0/1.
  AVRational dec = track.decoder ? track.decoder->pkt_timebase : AVRational{0, 1};
  if ((dec.num <= 0 || dec.den <= 0) && track.decoder) dec = track.decoder->time_base;
  const AVRational enc = track.encoder_time_base;
  if (since_start == 0 || dec.num == 0 || dec.den == 0 || enc.num == 0 || enc.den == 0) return;
  // 500 ticks of 1/1000 become 24000 at 1/48000; 15 ticks become 661 at 1/44100, where the exact
  // value is 661.5.
  const std::int64_t start = media::rescale(since_start, dec, enc, media::Rounding::TowardZero);
  if (start > track.next_pts) track.next_pts = start;
}

void place_since_start(media::AudioTrackProcessor& track, const AVFrame* decoded) {
  if (track.first_frame_seen) return;
  track.first_frame_seen = true;
  const std::int64_t pts =
      decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp : decoded->pts;
  const AVRational in = track.decoder ? track.decoder->pkt_timebase : AVRational{0, 1};
  // Unlike in align_first_frame, a frame ahead of the offset moves nothing: offset 1000 and pts
  // 200 leave next_pts alone.
  if (pts == AV_NOPTS_VALUE || pts <= track.start_offset || in.num <= 0 || in.den <= 0) return;
  // av_rescale_q rounds to the nearest value, so 15 ticks of 1/1000 give 662 at 1/44100.
  const std::int64_t delay = av_rescale_q(pts - track.start_offset, in, track.encoder_time_base);
  if (delay > track.next_pts) track.next_pts = delay;
}

Status process_audio_track_packet(AudioTrackContext& ctx, const AVPacket* packet) {
  return decode_audio_track_packet(ctx.track, packet, encoding_sink(ctx), *ctx.rules);
}

Status decode_audio_track_packet(media::AudioTrackProcessor& track, const AVPacket* packet,
                                 const std::function<Status(media::FramePtr)>& resampled,
                                 const AudioStageRules& rules) {
  NOLU_TRY(send_packet_to_decoder(track, packet, rules));
  // One packet may yield no frame or several. Reading them all now leaves the decoder ready to
  // accept the next packet.
  return forward_decoder_output(track, resampled, rules);
}

Status encode_resampled_frame(AudioTrackContext& ctx, AVFrame* frame) { return forward_resampled(ctx, frame); }

Status finish_audio_track(AudioTrackContext& ctx) {
  send_end_to_decoder(ctx.track);
  // Comes before the damage check, because a frame the decoder held back may be the track's first
  // good one.
  NOLU_TRY(forward_decoder_output(ctx.track, encoding_sink(ctx), *ctx.rules));
  // Damaged packets are passed over one by one, but a track with nothing else is lost.
  if (!ctx.track.first_frame_seen && ctx.track.damaged_packets > 0) {
    const char* prefix = ctx.rules->texts ? ctx.rules->texts->send_packet : "send_packet failed: ";
    return err(prefix + media::av_error_text(AVERROR_INVALIDDATA));
  }
  // Each stage must be emptied before the one behind it is flushed: the filter still takes these
  // samples, its remainder still enters the FIFO, and the encoder accepts no frame after its end.
  NOLU_TRY(drain_resampler_into_track(ctx));
  if (ctx.track.has_filter) NOLU_TRY(flush_filter(ctx.track, to_encoder(ctx)));
  NOLU_TRY(encode_fifo_tail(ctx));
  return flush_audio_encoder(ctx);
}

ipc::MediaStreamInfo audio_track_stream_info(const media::AudioTrackProcessor& track) {
  ipc::MediaStreamInfo info;
  info.index = track.output_stream_index;
  info.codec_type = "audio";
  const AVCodecContext* encoder = track.encoder.get();
  info.codec_name = encoder && encoder->codec ? encoder->codec->name : "unknown";
  info.time_base = fmt::format("{}/{}", track.encoder_time_base.num, track.encoder_time_base.den);
  if (encoder && encoder->sample_rate != 0) info.sample_rate = static_cast<std::uint32_t>(encoder->sample_rate);
  const int channels = encoder ? encoder->ch_layout.nb_channels : 0;
  // The mask keeps the low 16 bits, the width of the value stored; 6 channels stay 6.
  if (channels != 0) info.channels = static_cast<std::uint16_t>(channels & 0xFFFF);
  info.bit_rate = track.target_bit_rate;
  return info;
}

}  // namespace nolu::transcode
