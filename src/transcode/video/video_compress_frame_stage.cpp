/*
 * Takes decoded pictures through stamping, turning, scaling and encoding, then passes the
 * encoder's packets to the sink. Pictures come in singly through encode_compress_decoded_frame, or
 * from the drain in finish_compress_video once the input has ended. Both ways share one
 * CompressVideoStream, which holds the codecs, the last stamps, the counters and the progress
 * state. With a tick stage set, that stage decides on which ticks a picture is encoded; without
 * one, next_frame_stamp gives it a single stamp or drops it. sync_compress_video_time_base has to
 * run before compress_video_stream_rules is read, because it may change the frame step the rules
 * copy.
 */
#include "transcode/video/video_compress_frame_stage.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/log.h"
#include "media/ffmpeg/debug_text.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/files/media_details.h"
#include "transcode/log_targets.h"
#include "transcode/video/video_encode_stage.h"
#include "transcode/video/video_frame_stage.h"

namespace nolu::transcode {
namespace {

using media::av_error_text;
using Clock = std::chrono::steady_clock;

// The pts is measured in the first time base with a positive denominator: 180000 in 1/90000 is 2
// seconds. Without a pts or a usable base the encoded frames are counted instead, so 50 frames at
// 25 fps also give 2 seconds.
double frame_position_seconds(const CompressVideoStream& s, std::int64_t pts) {
  const double by_count = static_cast<double>(s.frames_encoded) / std::max(s.fps, 1.0);
  if (pts == AV_NOPTS_VALUE) return by_count;
  for (AVRational tb : {s.stamping.input_time_base, s.decoder->time_base})
    if (tb.den > 0) return static_cast<double>(pts) * tb.num / tb.den;
  return by_count;
}

// Sends progress only when two gates open: enough frames or time, then enough change in the value.
// The last value and time are stored only on a send, so small steps add up until they pass.
void report_progress(CompressVideoStream& s, std::int64_t pts) {
  const auto now = Clock::now();
  // A frame count that is a multiple of 30 passes at once; other counts wait until a second has
  // gone by since the last report.
  if (s.frames_encoded % 30 != 0 && now - s.last_progress_at < std::chrono::seconds(1)) return;
  // The next check fails the job; no progress for a job that is stopping.
  if (s.events.is_cancelled()) return;
  const double value = compress_progress_value(frame_position_seconds(s, pts), s.duration_seconds);
  // After 40.0 a value of 40.6 is held back and 41.0 is sent. A fall of a whole point is sent too.
  if (std::abs(value - s.last_progress) < 1.0) return;
  s.events.progress(value);
  s.last_progress = value;
  s.last_progress_at = now;
}

// Lets the encoder steps shared with other jobs write through this job's packet path. It holds
// references only, so it is made on the stack for one encoder call.
class CompressionPackets final : public VideoPacketWriter {
 public:
  CompressionPackets(CompressVideoStream& s, media::OutputSink& sink) : s_(s), sink_(sink) {}
  Status write_ready() override { return write_compress_video_packets(s_, sink_); }

 private:
  CompressVideoStream& s_;
  media::OutputSink& sink_;
};

// The compression's words for a failed encoder step; the writer's texts are its own.
Status worded(const VideoEncodeStatus& encoded) {
  if (encoded.ok()) return {};
  const VideoEncodeError& e = encoded.error();
  switch (e.step) {
    case VideoEncodeError::Step::SendPicture: return err(failure_text::kVideoFrameSendFailed + e.text);
    case VideoEncodeError::Step::SendEnd: return err(failure_text::kVideoEndFailed + e.text);
    case VideoEncodeError::Step::Write: break;
  }
  return err(e.text);
}

// One picture to the encoder at `stamp` (the encoder's time base).
Status encode_picture(CompressVideoStream& s, AVFrame* frame, std::int64_t stamp, media::OutputSink& output) {
  stamp_for_encoder(frame, stamp);
  CompressionPackets packets(s, output);
  NOLU_TRY(worded(encode_video_picture(s.encoder.get(), frame, packets)));
  // Counted only after the encoder step succeeded. A picture shown on several ticks counts once
  // for each; finish_compress_video reads a count of 0 as nothing encoded.
  ++s.frames_encoded;
  return {};
}

// The tick stage's hand-over. A long gap fills many ticks, so each one heeds the cancel.
TickStage::Show show_on_ticks(CompressVideoStream& s, media::OutputSink& output) {
  // Stream and sink are captured by reference, so the callback must not outlive the take or finish
  // call it is made for.
  return [&s, &output](AVFrame* frame, std::int64_t tick) -> job::JobStatus {
    if (s.events.is_cancelled()) return job::cancelled_error();
    return encode_picture(s, frame, tick, output);
  };
}

// Stamps first, then turns and scales, so that a surplus picture is dropped before the costly
// steps. The caller keeps ownership of the decoded frame.
job::JobStatus encode_decoded_frame(CompressVideoStream& s, AVFrame* decoded, media::OutputSink& output) {
  if (s.events.is_cancelled()) return job::cancelled_error();
  // Frames of H.264 with B-frames in AVI carry no pts: the decoder's best guess places them.
  const std::int64_t pts = decoded->pts != AV_NOPTS_VALUE ? decoded->pts : decoded->best_effort_timestamp;
  // AV_NOPTS_VALUE is an ordinary integer, the lowest one; as an empty optional it cannot be taken
  // for a real time.
  const std::optional<std::int64_t> own = pts == AV_NOPTS_VALUE ? std::nullopt : std::optional<std::int64_t>(pts);
  const std::optional<std::int64_t> plausible =
      plausible_frame_pts(s.stamping, s.last_input_pts, own, s.duration_seconds, kCompressVideoLogTarget);
  std::optional<std::int64_t> stamp;
  std::int64_t tick = 0;
  if (s.ticks) {
    // A picture without a plausible time leaves the reference where it was, so the next one is
    // judged against the last good time.
    if (plausible) s.last_input_pts = *plausible;
    tick = s.ticks->tick_of(plausible);
  } else {
    stamp = next_frame_stamp(s.stamping, s.last_pts, s.last_input_pts, plausible);
    if (!stamp) return {};  // surplus at a lower output rate
  }
  // Read before the turn, because the pointer may name another frame afterwards.
  const std::int64_t own_length = media::compat::frame_duration(decoded);
  // Owns the turned picture until the function ends. It stands outside the branch because the
  // plain pointer is still used for scaling.
  media::FramePtr upright;
  if (s.upright.active()) {
    auto turned = s.upright.turn_upright(decoded);
    if (!turned.ok()) return err(failure_text::kVideoTurnFailed + turned.error());
    upright = std::move(*turned);
    decoded = upright.get();
  }
  NOLU_ASSIGN_OR_RETURN(const FittedPicture fitted, s.scale.scale(decoded));
  if (s.ticks) {
    NOLU_TRY(s.ticks->take(fitted.get(), plausible, tick, own_length, show_on_ticks(s, output)));
  } else {
    // The stamp holds a value here: without a tick stage, an empty one has already returned above.
    NOLU_TRY(encode_picture(s, fitted.get(), *stamp, output));
  }
  // Progress takes the picture's input time, not its encoder stamp, since it is measured against
  // the input's duration.
  report_progress(s, pts);
  return {};
}

// Empties the decoder of the pictures it has ready, reusing one frame for all of them.
job::JobStatus encode_decoded_frames(CompressVideoStream& s, media::OutputSink& output) {
  media::FramePtr decoded = media::make_frame();
  if (!decoded) return err(failure_text::kVideoPacketSendFailed + av_error_text(AVERROR(ENOMEM)));
  const VideoDecoding decoding = compression_video_decoding(s);
  for (;;) {
    NOLU_ASSIGN_OR_RETURN(const bool received, receive_picture(decoding, decoded.get()));
    if (!received) return {};
    job::JobStatus encoded = encode_decoded_frame(s, decoded.get(), output);
    // Released before the result is looked at, so the picture's buffers are given back on failure
    // as well.
    av_frame_unref(decoded.get());
    if (!encoded.ok()) return encoded;
  }
}

// A null packet tells the decoder that the input has ended. Damage is counted and reported as
// success, so the caller goes on; other errors fail the job.
Status send_to_decoder(CompressVideoStream& s, const AVPacket* packet) {
  const int ret = avcodec_send_packet(s.decoder.get(), packet);
  if (ret >= 0) return {};
  if (!media::is_damaged_packet_error(ret)) return err(failure_text::kVideoPacketSendFailed + av_error_text(ret));
  ++s.damaged_packets;
  // One damaged packet costs its pictures, not the job: the ffmpeg program goes on too.
  // A decoder that works ahead names it when the next packet (or the end) comes.
  log::warn(kCompressVideoLogTarget, "compress_video damaged video packet skipped: stream={} pts={} pos={} err={}",
            packet ? packet->stream_index : -1, media::debug_timestamp(packet ? packet->pts : AV_NOPTS_VALUE),
            packet ? packet->pos : -1, av_error_text(ret));
  return {};
}

// Logs packets numbered up to 3 and then each 120th. The count has already gone up when this runs,
// so the first packet is number 1.
void log_video_packet(const CompressVideoStream& s, const AVPacket* p) {
  if (s.packets_written > 3 && s.packets_written % 120 != 0) return;
  log::info(kCompressVideoLogTarget,
            "compress_video video packet: idx={} size={} pts={} dts={} duration={} key={} total_video_bytes={}",
            s.packets_written, p->size, media::debug_timestamp(p->pts), media::debug_timestamp(p->dts), p->duration,
            (p->flags & AV_PKT_FLAG_KEY) != 0, s.bytes_written);
}

}  // namespace

double compress_progress_value(double seconds, double duration_seconds) {
  // Written as a negation so that a NaN duration gives 0 too.
  if (!(duration_seconds > 0)) return 0;
  const double value = seconds / duration_seconds * 100.0;
  // 30 of 120 seconds is 25, and 150 of 120 is cut from 125 to 100. There is no lower limit: a
  // negative position gives a negative value.
  return std::isnan(value) ? 100.0 : std::min(100.0, value);
}

VideoDecoding compression_video_decoding(CompressVideoStream& s) {
  VideoDecoding d;
  d.decoder = s.decoder.get();
  d.stream_index = s.input_stream_index;
  // Keeps a reference to the stream, which must therefore stay in place for as long as the
  // decoding is used.
  d.send = [&s](const AVPacket* packet) { return send_to_decoder(s, packet); };
  d.receive_failed = [](int ret) {
    if (ret != AVERROR_INVALIDDATA) return ReceiveFailure::StopReceiving;
    log::warn(kCompressVideoLogTarget, "compress_video damaged video frame skipped: err={}", av_error_text(ret));
    return ReceiveFailure::SkipPicture;
  };
  d.receive_failure_text = [](int ret) { return failure_text::kVideoPacketSendFailed + av_error_text(ret); };
  return d;
}

job::JobStatus encode_compress_decoded_frame(CompressVideoStream& s, AVFrame* decoded, media::OutputSink& output) {
  return encode_decoded_frame(s, decoded, output);
}

Status write_repaired_packets(AVCodecContext* encoder, media::OutputSink& sink, const EncodedPacketTarget& target,
                              std::uint64_t& packets, std::uint64_t& bytes,
                              const std::function<void(const AVPacket*)>& logged) {
  // The callback copies this pointer rather than referring to the target, because hand_over passes
  // the callback on to the sink. The text itself must live as long as the callback does.
  const char* failure = target.failure;
  const auto failed = [failure](const media::WriteFailure& f) -> Status {
    return err(failure + av_error_text(f.code));
  };
  media::PacketPtr packet = media::make_packet();
  if (!packet) return err(failure + av_error_text(AVERROR(ENOMEM)));
  while (avcodec_receive_packet(encoder, packet.get()) >= 0) {
    add_saturating(packets, 1);
    media::WriteStatus written = sink.prepare(target.stream_index, packet.get(), target.encoder_time_base);
    if (!written.ok()) return failed(written.error());
    // Read after prepare, which does the counting, so the total includes this packet.
    bytes = sink.bytes_written(target.stream_index);
    logged(packet.get());
    written = target.hand_over ? sink.hand_over(packet.get(), failed) : sink.write_prepared(packet.get());
    if (!written.ok()) return failed(written.error());
  }
  return {};
}

std::optional<AVRational> changed_stream_time_base(const AVFormatContext* output, std::size_t index,
                                                   AVRational current) {
  if (index >= output->nb_streams) return std::nullopt;
  const AVRational tb = output->streams[index]->time_base;
  // The comparison is by value: 2/50 against 1/25 is no change.
  if (tb.den < 1 || av_cmp_q(tb, current) == 0) return std::nullopt;
  return tb;
}

Status write_compress_video_packets(CompressVideoStream& s, media::OutputSink& sink) {
  const EncodedPacketTarget target{.stream_index = s.output_stream_index,
                                   .encoder_time_base = s.stamping.encoder_time_base,
                                   .failure = failure_text::kVideoPacketWriteFailed,
                                   .hand_over = false};
  return write_repaired_packets(s.encoder.get(), sink, target, s.packets_written, s.bytes_written,
                                [&s](const AVPacket* p) { log_video_packet(s, p); });
}

media::StreamRules compress_video_stream_rules(const CompressVideoStream& s) {
  media::StreamRules rules;
  rules.repair_frame_step = s.dts.frame_step;
  rules.missing_duration = s.dts.frame_step;
  rules.empty = media::EmptyPackets::Written;
  return rules;
}

void sync_compress_video_time_base(CompressVideoStream& s, const AVFormatContext* output) {
  const std::optional<AVRational> tb = changed_stream_time_base(output, s.output_stream_index, s.output_time_base);
  if (!tb) return;
  const AVRational old = s.output_time_base;
  s.output_time_base = *tb;
  // The step is recomputed in the new base: a frame of 1/25 second is 512 ticks of 1/12800 but 40
  // of 1/1000. A base coarser than a frame would round to 0, hence the minimum of 1.
  restart_packet_dts(s.dts, std::max<std::int64_t>(1, av_rescale_q(1, s.frame_duration, *tb)));
  log::info(kCompressVideoLogTarget,
            "compress_video video ost_time_base synced after header: old={}/{} new={}/{} frame_step_ost={}", old.num,
            old.den, tb->num, tb->den, s.dts.frame_step);
}

// The order follows the data: decoder, tick stage, encoder. The encoder takes no more pictures
// once it has been told of the end, so whatever the earlier stages still hold must reach it first.
job::JobStatus finish_compress_video(CompressVideoStream& s, media::OutputSink& output) {
  NOLU_TRY(send_to_decoder(s, nullptr));
  NOLU_TRY(encode_decoded_frames(s, output));
  if (s.ticks) NOLU_TRY(s.ticks->finish(show_on_ticks(s, output)));
  // Damaged packets are passed over one by one, but a stream with nothing else is lost.
  if (s.frames_encoded == 0 && s.damaged_packets > 0)
    return err(failure_text::kVideoPacketSendFailed + av_error_text(AVERROR_INVALIDDATA));
  CompressionPackets packets(s, output);
  NOLU_TRY(worded(finish_video_encoder(s.encoder.get(), packets)));
  log::info(kCompressVideoLogTarget, "compress_video video summary: frames={} packets={} bytes={} avg_packet_bytes={}",
            s.frames_encoded, s.packets_written, s.bytes_written,
            s.packets_written == 0 ? 0 : s.bytes_written / s.packets_written);
  return {};
}

ipc::MediaStreamInfo describe_compress_video_stream(const CompressVideoStream& s) {
  ipc::MediaStreamInfo info;
  const AVCodecContext* e = s.encoder.get();
  info.index = s.output_stream_index;
  info.codec_type = "video";
  info.codec_name = e->codec ? e->codec->name : "unknown";
  // This is the encoder's time base, which can differ from the one the muxer gave the stream.
  const AVRational tb = s.stamping.encoder_time_base;
  info.time_base = fmt::format("{}/{}", tb.num, tb.den);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(e->pix_fmt);
  info.pix_fmt = d ? d->name : "None";
  info.width = static_cast<std::uint32_t>(e->width);
  info.height = static_cast<std::uint32_t>(e->height);
  info.frame_rate = media::two_decimals(std::max(s.fps, 1.0));
  // The rate aimed at, not one measured from the packets, held to what a signed 64-bit field can
  // take.
  info.bit_rate =
      static_cast<std::int64_t>(std::min<std::uint64_t>(s.target_bit_rate, std::numeric_limits<std::int64_t>::max()));
  return info;
}

}  // namespace nolu::transcode
