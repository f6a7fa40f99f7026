/*
 * Passes one track's encoded packets to the output sink and turns a failed write into a logged
 * error that names the packet. The sink first prepares the packet, then its stamps and size are
 * put into a trace, then it is either written at once or handed over for the job's thread to
 * write. Both ways build their failure text in the same helper.
 */
#include "transcode/audio_mux_stage.h"

#include <fmt/format.h>

#include "base/log.h"
#include "media/ffmpeg/debug_text.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "transcode/log_targets.h"

namespace nolu::transcode {

media::StreamRules encoded_audio_stream_rules() {
  // One tick per step and no window: the compression's repair in its widest form.
  media::StreamRules rules;
  rules.repair_frame_step = 1;
  return rules;
}

std::string audio_packet_trace(const AudioTrackContext& ctx, std::int64_t pts, std::int64_t dts, int size) {
  const media::AudioTrackProcessor& t = ctx.track;
  const char* codec = t.encoder && t.encoder->codec ? t.encoder->codec->name : "unknown";
  return fmt::format(
      "ist={} ost={} codec={} target_rate={} channels={} frame_size={} enc_tb={}/{} ost_tb={}/{} pkt_pts={} "
      "pkt_dts={} pkt_size={}",
      t.input_stream_index, t.output_stream_index, codec, t.target_sample_rate, t.target_layout.channels(),
      t.frame_size, t.encoder_time_base.num, t.encoder_time_base.den, ctx.output_time_base.num,
      ctx.output_time_base.den, media::debug_timestamp(pts), media::debug_timestamp(dts), size);
}

namespace {

Status audio_write_failure(int ret, EncoderPhase phase, const std::string& trace) {
  const char* what =
      phase == EncoderPhase::Flushing ? "encode flush write_interleaved failed" : "encode write_interleaved failed";
  const std::string e = media::av_error_text(ret);
  log::error(kAudioTranscodeLogTarget, "audio {}: {} | {}", what, e, trace);
  return err(fmt::format("{}: {} ({})", what, e, trace));
}

}  // namespace

Status write_audio_packet(AudioTrackContext& ctx, AVPacket* packet, EncoderPhase phase) {
  media::AudioTrackProcessor& t = ctx.track;
  media::OutputSink& sink = *ctx.sink;
  // The muxer takes the packet over, so the trace is made before it is written.
  std::string trace;
  // Holds the trace by reference, so it reports the text filled in after prepare and not the empty
  // string that stands here.
  auto failed = [&](const media::WriteFailure& f) { return audio_write_failure(f.code, phase, trace); };
  media::WriteStatus written = sink.prepare(t.output_stream_index, packet, t.encoder_time_base);
  // Made even when prepare failed, because the failure text below needs it.
  trace = audio_packet_trace(ctx, packet->pts, packet->dts, packet->size);
  // The callback given to hand_over copies the trace and the phase: it may run after this call has
  // returned, when a reference to the local trace would dangle.
  if (written.ok() && ctx.hand_over)
    written = sink.hand_over(
        packet, [trace, phase](const media::WriteFailure& f) { return audio_write_failure(f.code, phase, trace); });
  else if (written.ok()) written = sink.write_prepared(packet);
  if (!written.ok()) return failed(written.error());
  t.bytes_written = sink.bytes_written(t.output_stream_index);
  return {};
}

}  // namespace nolu::transcode
