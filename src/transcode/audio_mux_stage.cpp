#include "transcode/audio_mux_stage.h"

#include <limits>

#include <fmt/format.h>

#include "base/log.h"
#include "media/debug_text.h"
#include "media/ffmpeg_error.h"
#include "transcode/packet_dts_repair.h"

namespace nolu::transcode {

void repair_packet_timestamps(AVPacket* packet, std::optional<std::int64_t>& last_dts) {
  // One tick per step and no window: the compression's repair in its widest form.
  PacketDtsRepair repair{last_dts, last_dts ? *last_dts + 1 : 0, 1};
  repair_packet_dts(repair, packet, std::nullopt);
  last_dts = repair.last_dts;
}

std::string audio_packet_trace(const AudioTrackContext& ctx, const AVPacket* packet) {
  const media::AudioTrackProcessor& t = ctx.track;
  const char* codec = t.encoder && t.encoder->codec ? t.encoder->codec->name : "unknown";
  return fmt::format(
      "ist={} ost={} codec={} target_rate={} channels={} frame_size={} enc_tb={}/{} ost_tb={}/{} pkt_pts={} "
      "pkt_dts={} pkt_size={}",
      t.input_stream_index, t.output_stream_index, codec, t.target_sample_rate, t.target_layout.channels(),
      t.frame_size, t.encoder_time_base.num, t.encoder_time_base.den, ctx.output_time_base.num,
      ctx.output_time_base.den, media::debug_timestamp(packet->pts), media::debug_timestamp(packet->dts), packet->size);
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
  packet->stream_index = static_cast<int>(t.output_stream_index);
  av_packet_rescale_ts(packet, t.encoder_time_base, ctx.output_time_base);
  repair_packet_timestamps(packet, t.last_dts);
  const int size = packet->size;
  // The muxer takes the packet over, so the trace is made before it is written.
  std::string trace = audio_packet_trace(ctx, packet);
  if (ctx.deferred) {
    media::PacketPtr kept = media::make_packet();
    if (!kept) return audio_write_failure(AVERROR(ENOMEM), phase, trace);
    av_packet_move_ref(kept.get(), packet);
    ctx.deferred->entries.push_back({std::move(kept), std::move(trace), phase});
  } else if (const int ret = av_interleaved_write_frame(ctx.output, packet); ret < 0) {
    return audio_write_failure(ret, phase, trace);
  }
  const auto bytes = static_cast<std::uint64_t>(size);
  t.bytes_written = t.bytes_written > std::numeric_limits<std::uint64_t>::max() - bytes
                        ? std::numeric_limits<std::uint64_t>::max()
                        : t.bytes_written + bytes;
  return {};
}

Status write_deferred_audio_packets(AVFormatContext* output, DeferredAudioPackets& deferred) {
  std::vector<DeferredAudioPackets::Entry> entries = std::move(deferred.entries);
  deferred.entries.clear();
  for (auto& entry : entries) {
    const int ret = av_interleaved_write_frame(output, entry.packet.get());
    if (ret >= 0) continue;
    if (entry.failure_prefix) return err(entry.failure_prefix + media::av_error_text(ret));
    return audio_write_failure(ret, entry.phase, entry.trace);
  }
  return {};
}

}  // namespace nolu::transcode
