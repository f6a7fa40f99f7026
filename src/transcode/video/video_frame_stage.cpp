/*
 * Carries the conversion's pictures from the decoder to the encoder and the encoder's packets to
 * the sink, with VideoStreamProcessor holding the state the steps share. handle_frame settles a
 * picture's time first, by stamp_frame under source timing or by frame_tick for the tick stage,
 * then turns, scales and sends it. send_picture goes straight to the encoder or through the
 * watermark graph, which drain_video_filter empties. `last_input_pts` counts in input units with
 * `clock_offset` already added, `last_pts` in encoder units. The end runs in stream order: decoder
 * end, remaining pictures, held picture, filter, encoder.
 */
#include "transcode/video/video_frame_stage.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/log.h"
#include "media/decode/clock_jumps.h"
#include "media/ffmpeg/debug_text.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/time_rescale.h"
#include "transcode/log_targets.h"
#include "transcode/video/video_encode_stage.h"

namespace nolu::transcode {
namespace {

using media::av_error_text;

// EAGAIN means the encoder wants another picture first, EOF that it is fully drained; neither is a
// failure. EWOULDBLOCK is tested too because it is a number of its own on some platforms, Windows
// among them.
bool ends_receiving(int ret) { return ret == AVERROR(EAGAIN) || ret == AVERROR(EWOULDBLOCK) || ret == AVERROR_EOF; }

std::string opt_pts(std::int64_t pts) { return media::debug_timestamp(pts); }

// The decoder's time base if valid, else the input's, else 0/1. The warning is given once per
// stream, as this can run for each picture.
AVRational progress_time_base(VideoStreamProcessor& p) {
  const AVRational dec = p.decoder->time_base;
  if (dec.num > 0 && dec.den > 0) return dec;
  if (!p.warned_time_base) {
    p.warned_time_base = true;
    log::warn(kConvertVideoLogTarget,
              "convert_video invalid decoder time_base: {}/{}; fallback to input time_base {}/{} (ist_index={}, "
              "ist_avg_frame_rate={}/{}, decoder_frame_rate={})",
              dec.num, dec.den, p.input_time_base.num, p.input_time_base.den, p.input_stream_index,
              p.input_avg_frame_rate.num, p.input_avg_frame_rate.den,
              p.decoder->framerate.num == 0
                  ? std::string("None")
                  : fmt::format("Some({}/{})", p.decoder->framerate.num, p.decoder->framerate.den));
  }
  const AVRational in = p.input_time_base;
  // With 0/1 every stamp becomes 0 seconds, and the denominator of 1 keeps the division in
  // report_progress defined.
  return in.num > 0 && in.den > 0 ? in : AVRational{0, 1};
}

// The frame's time stamps are in the input stream's time base (the decoder was given it
// as pkt_timebase), whatever the decoder reports as its own.
void report_progress(VideoStreamProcessor& p, std::int64_t pts) {
  AVRational tb = p.input_time_base;
  if (!(tb.num > 0 && tb.den > 0)) tb = progress_time_base(p);
  // An unknown duration reports nothing, as there is no whole to take a share of. With a time base
  // of 1/1000, pts 5000 and a duration of 20 s, the position is 5 s and the progress 25; a
  // position past the duration is held at 100.
  if (p.duration_seconds <= 0 || tb.den == 0) return;
  const double seconds = static_cast<double>(tb.num) * static_cast<double>(pts) / tb.den;
  p.events.progress(std::min(100.0, seconds / p.duration_seconds * 100.0));
}

// The conversion's packets, each written through the sink as it comes.
Status write_conversion_packets(VideoStreamProcessor& p, media::OutputSink& output, AVRational output_time_base) {
  media::PacketPtr packet = media::make_packet();
  if (!packet) return err(av_error_text(AVERROR(ENOMEM)));
  // One picture may yield no packet or several, so the loop runs until the encoder has none left.
  for (;;) {
    int ret = avcodec_receive_packet(p.encoder.get(), packet.get());
    if (ends_receiving(ret)) return {};
    if (ret < 0) {
      log::error(kConvertVideoLogTarget,
                 "encode receive failed: err={} codec={} last_pts={} encoder_tb={}/{} ost_tb={}/{} frame_count={} "
                 "input_tb={}/{}",
                 av_error_text(ret), p.encoder->codec ? p.encoder->codec->name : "unknown", p.last_pts,
                 p.encoder_time_base.num, p.encoder_time_base.den, output_time_base.num, output_time_base.den,
                 p.frame_count, p.input_time_base.num, p.input_time_base.den);
      return err(av_error_text(ret));
    }
    // The stamps are handed over in the encoder's time base, which the sink is told;
    // `output_time_base` serves only the failure log above.
    const media::WriteStatus written = output.write(p.output_stream_index, packet.get(), p.encoder_time_base);
    if (!written.ok()) return err(av_error_text(written.error().code));
    p.bytes_written = output.bytes_written(p.output_stream_index);
  }
}

// Binds the stream, the sink and the time base so that the shared encoder step can reach
// write_conversion_packets through the writer interface. It holds references only, so each use
// builds one on the stack for the length of a call.
class ConversionPackets final : public VideoPacketWriter {
 public:
  ConversionPackets(VideoStreamProcessor& p, media::OutputSink& output, AVRational output_time_base)
      : p_(p), output_(output), output_time_base_(output_time_base) {}
  Status write_ready() override { return write_conversion_packets(p_, output_, output_time_base_); }

 private:
  VideoStreamProcessor& p_;
  media::OutputSink& output_;
  AVRational output_time_base_;
};

Status encode_frame(VideoStreamProcessor& p, AVFrame* frame, std::int64_t r, media::OutputSink& output,
                    AVRational output_time_base) {
  ConversionPackets packets(p, output, output_time_base);
  const VideoEncodeStatus encoded = encode_video_picture(p.encoder.get(), frame, packets);
  if (encoded.ok()) return {};
  const VideoEncodeError& e = encoded.error();
  // A Write failure covers both the encoder's receive and the sink's write, since
  // write_conversion_packets returns either as plain text. The other step left here is a refused
  // picture, whose shape and stamps are named below.
  if (e.step == VideoEncodeError::Step::Write)
    return err(fmt::format("Encode receive failed: {} (last pts={})", e.text, opt_pts(frame->pts)));
  return err(fmt::format(
      "Encode send failed: {} (scaled fmt={} {}x{} pts={} rescaled_pts={} input_tb={}/{} encoder_fmt={} "
      "encoder_tb={}/{})",
      e.text, media::pixel_format_constant_name(static_cast<AVPixelFormat>(frame->format)), frame->width, frame->height,
      opt_pts(frame->pts), r, p.input_time_base.num, p.input_time_base.den,
      media::pixel_format_constant_name(p.encoder->pix_fmt), p.encoder_time_base.num, p.encoder_time_base.den));
}

Status drain_video_filter(VideoStreamProcessor& p, media::OutputSink& output, AVRational output_time_base) {
  AVFilterContext* sink = avfilter_graph_get_filter(p.watermark_graph.get(), "out");
  if (!sink) return err("Watermark filter sink not found");
  media::FramePtr filtered = media::make_frame();
  if (!filtered) return err(av_error_text(AVERROR(ENOMEM)));
  ConversionPackets packets(p, output, output_time_base);
  // The graph may hold pictures back or release several at once, so it is emptied after each
  // picture put in. The pictures go to the encoder with the stamps the graph gives them.
  while (av_buffersink_get_frame(sink, filtered.get()) >= 0) {
    const VideoEncodeStatus encoded = encode_video_picture(p.encoder.get(), filtered.get(), packets);
    // The frame is reused by the next turn, so its reference is dropped before the status is
    // looked at, on both outcomes.
    av_frame_unref(filtered.get());
    if (!encoded.ok()) return err(encoded.error().text);
  }
  return {};
}

// As the ffmpeg program glues a clock that jumps: the picture after the jump takes the
// place the last picture leads to (one frame step on), and every later picture moves
// with it. Otherwise a leap would hold one picture for its whole length while the sound,
// timed by its samples, runs on without it.
std::optional<std::int64_t> continuous_pts(VideoStreamProcessor& p, std::optional<std::int64_t> pts) {
  if (!pts || !p.clock_may_restart) return pts;
  // Earlier jumps are already in `clock_offset`, so the comparison below is between two stamps of
  // the glued clock.
  const std::int64_t adjusted = *pts + p.clock_offset;
  if (p.last_input_pts == AV_NOPTS_VALUE) return adjusted;
  const AVRational tb = p.input_time_base;
  const AVRational rate = p.input_avg_frame_rate;
  // One frame in input units: at 25/1 and a time base of 1/1000 this is 40. The floor of 1 keeps
  // the expected stamp ahead of the last one when the time base is coarser than the frame rate,
  // and 1 also stands in for an unknown rate.
  const std::int64_t step =
      rate.num > 0 && rate.den > 0 ? std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), tb)) : 1;
  const std::int64_t expected = p.last_input_pts + step;
  const double seconds = av_q2d(tb);
  if (!media::is_clock_jump(static_cast<double>(adjusted) * seconds, static_cast<double>(p.last_input_pts) * seconds,
                            static_cast<double>(expected) * seconds))
    return adjusted;
  // With a last stamp of 10000, a step of 40 and a raw pts falling back to 500, a jump gives
  // expected 10040 and an offset of 9540. The next raw pts, 540, then lands on 10080 by itself.
  p.clock_offset += expected - adjusted;
  return expected;
}

Status send_picture(VideoStreamProcessor& p, AVFrame* frame, std::int64_t r, media::OutputSink& output,
                    AVRational output_time_base) {
  // Overwrites the picture's pts with the encoder stamp, so anything that needs the input's pts
  // must read it earlier, as handle_frame does.
  stamp_for_encoder(frame, r);
  if (!p.watermark_graph) return encode_frame(p, frame, r, output, output_time_base);
  AVFilterContext* source = avfilter_graph_get_filter(p.watermark_graph.get(), "in");
  if (!source) return err("Watermark filter source not found");
  // The held frame may be shown again at the next tick, so the graph takes a reference.
  const int ret = av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (ret < 0) return err(av_error_text(ret));
  return drain_video_filter(p, output, output_time_base);
}

// The output tick a frame falls on; a stray stamp counts as none.
std::int64_t frame_tick(VideoStreamProcessor& p, std::optional<std::int64_t> raw_pts) {
  // Dropping is off in this rule because the tick stage, not next_frame_stamp, decides which
  // pictures are shown; only the time bases and the start are used here.
  const FrameStampRule rule{p.input_time_base, p.encoder_time_base, p.start_pts, false};
  const std::optional<std::int64_t> pts = plausible_frame_pts(rule, p.last_input_pts, continuous_pts(p, raw_pts),
                                                              p.duration_seconds, kConvertVideoLogTarget);
  // A stray or missing stamp leaves the last good one in place, so the next picture is still
  // judged against it.
  if (pts) p.last_input_pts = *pts;
  return p.ticks.tick_of(pts);
}

// The tick stage's hand-over: each tick's picture goes to the encoder (or the filter).
TickStage::Show show_on_ticks(VideoStreamProcessor& p, media::OutputSink& output, AVRational output_time_base) {
  // Counts pictures and sets `last_pts` per picture shown, so a picture held over three ticks
  // counts three times. Source timing does both in stamp_frame instead. `p` and `output` are
  // captured by reference and must outlive the callback.
  return [&p, &output, output_time_base](AVFrame* frame, std::int64_t tick) -> job::JobStatus {
    ++p.frame_count;
    p.last_pts = tick;
    return send_picture(p, frame, tick, output, output_time_base);
  };
}

job::JobStatus handle_frame(VideoStreamProcessor& p, AVFrame* decoded, media::OutputSink& output,
                            AVRational output_time_base) {
  // Frames of H.264 with B-frames in AVI carry no pts; the decoder's best guess (from
  // the packets' decoding stamps) keeps them in time.
  const std::int64_t own = decoded->pts != AV_NOPTS_VALUE ? decoded->pts : decoded->best_effort_timestamp;
  // continuous_pts adds `clock_offset` to whatever it is given, and `last_input_pts` already
  // contains it, so the guess below takes it off first. With an offset of 9540, a last stamp of
  // 10080 and a step of 40 the guess is 580, which becomes 10120 again.
  std::optional<std::int64_t> pts;
  if (own != AV_NOPTS_VALUE) {
    if (p.events.is_cancelled()) return job::cancelled_error();
    report_progress(p, own);
    pts = own;
  } else if (p.last_input_pts != AV_NOPTS_VALUE && p.input_frame_step > 0) {
    // The pictures the decoder gives at its end have no guess either: one frame on.
    pts = p.last_input_pts - p.clock_offset + p.input_frame_step;
  }
  std::optional<std::int64_t> r;
  std::int64_t tick = 0;
  if (p.source_timing) {
    r = stamp_frame(p, pts);
    // A surplus picture ends here, before the cost of turning and scaling it.
    if (!r) return {};
  } else {
    tick = frame_tick(p, pts);
  }
  // Read now, because `decoded` may point to the turned picture from here on.
  const std::int64_t own_length = media::compat::frame_duration(decoded);
  // Declared at this level because `decoded`, and the fitted picture when no scaler is needed, can
  // point into it until the send is done.
  media::FramePtr upright;
  if (p.upright.active()) {
    auto turned = p.upright.turn_upright(decoded);
    if (!turned.ok()) return err("Rotation failed: " + turned.error());
    upright = std::move(*turned);
    decoded = upright.get();
  }
  NOLU_ASSIGN_OR_RETURN(const FittedPicture fitted, p.scale.scale(decoded));
  AVFrame* frame = fitted.get();
  if (!p.source_timing) return p.ticks.take(frame, pts, tick, own_length, show_on_ticks(p, output, output_time_base));
  return send_picture(p, frame, *r, output, output_time_base);
}

}  // namespace

void add_saturating(std::uint64_t& bytes, std::uint64_t n) {
  // Compares against the room left instead of adding first, as the sum itself could wrap. With 5
  // left below the maximum and n = 10, the result is the maximum.
  bytes = bytes > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max() : bytes + n;
}

// Each stamp returned is above the one before. With input 1/1000, encoder 1/30 and start 1000, pts
// 1100 gives 100 ms and stamp 3. Pts 1110 gives 3.3, rounded to 3 again: dropped if the rule drops
// surplus frames, otherwise stamped 4.
std::optional<std::int64_t> next_frame_stamp(const FrameStampRule& rule, std::int64_t& last_pts,
                                             std::int64_t& last_input_pts, std::optional<std::int64_t> pts) {
  const std::int64_t value = pts.value_or(0);
  // A stamp below the start is taken as already counted from zero; subtracting the start would
  // make it negative.
  const std::int64_t offset = value >= rule.start_pts ? rule.start_pts : 0;
  const AVRational in = rule.input_time_base;
  const AVRational enc = rule.encoder_time_base;
  std::int64_t r = value == offset ? 0 : media::rescale(value - offset, in, enc, media::Rounding::Nearest);
  if (r <= last_pts) {
    // Only a picture that truly advanced in input time is surplus. One without a pts, or repeating
    // the last, is kept and moved to the next stamp even when dropping is on.
    const bool moved_on = pts && last_input_pts != AV_NOPTS_VALUE && *pts > last_input_pts;
    if (rule.drop_surplus_frames && moved_on) {
      // The input clock moves on but `last_pts` stays, as no stamp was given out.
      last_input_pts = *pts;
      return std::nullopt;
    }
    r = last_pts + 1;
  }
  if (pts) last_input_pts = *pts;
  last_pts = r;
  return r;
}

std::optional<std::int64_t> plausible_frame_pts(const FrameStampRule& rule, std::int64_t last_input_pts,
                                                std::optional<std::int64_t> pts, double duration_seconds,
                                                const char* log_target) {
  const AVRational tb = rule.input_time_base;
  // Nothing to judge by: no stamp, no earlier picture to compare with, or no usable time base. The
  // stamp passes as it is.
  if (!pts || last_input_pts == AV_NOPTS_VALUE || tb.num <= 0 || tb.den <= 0) return pts;
  // Measured from the start of the stream, so that the times compare with the input's duration.
  auto seconds = [&](std::int64_t value) { return static_cast<double>(value - rule.start_pts) * av_q2d(tb); };
  if (!media::is_stray_picture_time(seconds(*pts), seconds(last_input_pts), duration_seconds)) return pts;
  log::warn(log_target, "stray video frame time stamp ignored: pts={} last_pts={} duration={:.3f}s", *pts,
            last_input_pts, duration_seconds);
  return std::nullopt;
}

bool input_outpaces_output(AVRational input_frame_rate, AVRational encoder_time_base) {
  // Compared as rates: the input is faster when its frames are closer than the output's ticks.
  if (input_frame_rate.num <= 0 || input_frame_rate.den <= 0 || encoder_time_base.num <= 0) return false;
  // Frames per second times seconds per tick gives frames per tick: 60 fps on 1/30 is 2, so true.
  // The margin lets near-equal rates pass, such as 30 fps on 1001/30000, which gives 1.001.
  return av_q2d(input_frame_rate) * av_q2d(encoder_time_base) > 1.01;
}

std::optional<std::int64_t> stamp_frame(VideoStreamProcessor& p, std::optional<std::int64_t> raw_pts) {
  const FrameStampRule rule{p.input_time_base, p.encoder_time_base, p.start_pts, p.drop_surplus_frames};
  // continuous_pts changes `clock_offset` but not `last_input_pts`, so the order in which these
  // arguments are evaluated does not matter.
  const std::optional<std::int64_t> pts = plausible_frame_pts(rule, p.last_input_pts, continuous_pts(p, raw_pts),
                                                              p.duration_seconds, kConvertVideoLogTarget);
  const std::optional<std::int64_t> r = next_frame_stamp(rule, p.last_pts, p.last_input_pts, pts);
  if (r) ++p.frame_count;
  return r;
}

// A null packet ends the decoder's input, which is why the log below has values for a missing
// packet.
Status send_video_packet(VideoStreamProcessor& p, const AVPacket* packet) {
  const int ret = avcodec_send_packet(p.decoder.get(), packet);
  if (ret >= 0) return {};
  if (!media::is_damaged_packet_error(ret)) return err(av_error_text(ret));
  ++p.damaged_packets;
  // One damaged packet costs its pictures, not the job: the ffmpeg program goes on too.
  // A decoder that works ahead names it when the next packet (or the end) comes.
  log::warn(kConvertVideoLogTarget, "convert_video damaged video packet skipped: ist_index={} pts={} pos={} err={}",
            p.input_stream_index, opt_pts(packet ? packet->pts : AV_NOPTS_VALUE), packet ? packet->pos : -1,
            av_error_text(ret));
  return {};
}

media::StreamRules conversion_video_stream_rules(const VideoStreamProcessor& p, AVRational output_time_base) {
  media::StreamRules rules;
  // One frame step in output units: a step of 1 at 1/30 is 512 at 1/15360. At 1/10 it would round
  // to 0, which the floor turns into 1.
  rules.missing_duration = std::max<std::int64_t>(1, av_rescale_q(p.frame_step, p.encoder_time_base, output_time_base));
  rules.empty = media::EmptyPackets::Written;
  return rules;
}

job::JobStatus process_video_frames(VideoStreamProcessor& p, media::OutputSink& output, AVRational output_time_base) {
  media::FramePtr decoded = media::make_frame();
  if (!decoded) return err(av_error_text(AVERROR(ENOMEM)));
  const VideoDecoding decoding = conversion_video_decoding(p);
  for (;;) {
    NOLU_ASSIGN_OR_RETURN(const bool received, receive_picture(decoding, decoded.get()));
    if (!received) return {};
    job::JobStatus handled = handle_frame(p, decoded.get(), output, output_time_base);
    // Released before the status check so that the frame is empty for the next receive and on the
    // way out.
    av_frame_unref(decoded.get());
    if (!handled.ok()) return handled;
  }
}

// The callbacks hold `p` by reference, so it must outlive the returned value. `send` also writes
// the damaged packet count in `p`, on whichever thread calls it.
VideoDecoding conversion_video_decoding(VideoStreamProcessor& p) {
  VideoDecoding d;
  d.decoder = p.decoder.get();
  d.stream_index = p.input_stream_index;
  d.send = [&p](const AVPacket* packet) { return send_video_packet(p, packet); };
  d.receive_failed = [&p](int ret) {
    if (!media::is_damaged_packet_error(ret)) return ReceiveFailure::FailJob;
    log::warn(kConvertVideoLogTarget, "convert_video damaged video frame skipped: ist_index={} err={}",
              p.input_stream_index, av_error_text(ret));
    return ReceiveFailure::SkipPicture;
  };
  d.receive_failure_text = [](int ret) { return "Decode receive failed: " + av_error_text(ret); };
  return d;
}

// Does not release `decoded`; that stays with the caller. Its pts may be overwritten on the way,
// when it reaches the encoder neither turned nor scaled.
job::JobStatus handle_decoded_video_frame(VideoStreamProcessor& p, AVFrame* decoded, media::OutputSink& output,
                                          AVRational output_time_base) {
  return handle_frame(p, decoded, output, output_time_base);
}

// Puts the decoder into draining; process_video_frames then collects the pictures it still holds.
Status send_video_decoder_eof(VideoStreamProcessor& p) { return send_video_packet(p, nullptr); }

// Must come before flush_video_filter, since the held picture still passes through the graph.
job::JobStatus send_held_video_frame(VideoStreamProcessor& p, media::OutputSink& output, AVRational output_time_base) {
  return p.ticks.finish(show_on_ticks(p, output, output_time_base));
}

Status flush_video_filter(VideoStreamProcessor& p, media::OutputSink& output, AVRational output_time_base) {
  if (!p.watermark_graph) return {};
  AVFilterContext* source = avfilter_graph_get_filter(p.watermark_graph.get(), "in");
  if (!source) return err("Watermark filter source not found");
  // A null frame marks the end of the graph's input, so filters release what they hold; no picture
  // can be put in afterwards.
  const int ret = av_buffersrc_add_frame(source, nullptr);
  if (ret < 0) return err(av_error_text(ret));
  return drain_video_filter(p, output, output_time_base);
}

// Last of the end steps: the encoder accepts no picture once its input has ended, so the held
// picture and the filter must be through by then.
VideoEncodeStatus finish_video_encoding(VideoStreamProcessor& p, media::OutputSink& output,
                                        AVRational output_time_base) {
  ConversionPackets packets(p, output, output_time_base);
  return finish_video_encoder(p.encoder.get(), packets);
}

}  // namespace nolu::transcode
