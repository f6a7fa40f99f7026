/*
 * Makes a video track of black pictures for an output and describes it. The set-up turns the
 * request into an encoder plan, opens encoder and stream, and returns a BlackVideoEncoder that
 * owns the encoder. The encode step fills one frame, sends it once per time stamp and drains
 * packets into the sink after each send and again after the flush. The flush ends the encoder, so
 * one BlackVideoEncoder serves a single encode run.
 */
#include "transcode/video/video_black_stage.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/files/media_details.h"
#include "media/encode/output_sink.h"
#include "media/encode/video_encoder.h"
#include "transcode/video/video_frame_stage.h"
#include "transcode/video/video_stream.h"

namespace nolu::transcode {
namespace {

using media::av_error_text;

// In bits per second. "crf" wins even when a bitrate is also requested; the requested figure is
// widened to 64 bits before it is multiplied, so 5000 becomes 5000000 without 32-bit overflow.
// Empty when neither applies.
std::optional<std::int64_t> black_bit_rate(const ConvertVideoSettings& s) {
  if (s.request.rc_mode && *s.request.rc_mode == "crf") return 500000;
  if (s.request.video_bitrate) return static_cast<std::int64_t>(*s.request.video_bitrate) * 1000;
  return std::nullopt;
}

// At 8 bits this gives 255 for alpha, 128 for chroma and 0 for the rest; at 10 bits 1023, 512 and
// 0. Alpha is tested first because it is the last component, which in a grey and alpha format is
// component 1, an index that chroma has elsewhere.
std::uint16_t black_value(const AVPixFmtDescriptor* d, int component) {
  const int depth = d->comp[component].depth;
  const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) && component == d->nb_components - 1;
  if (alpha) return static_cast<std::uint16_t>((1u << depth) - 1);
  const bool chroma = !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3 && (component == 1 || component == 2);
  return chroma ? static_cast<std::uint16_t>(1u << (depth - 1)) : 0;
}

// Writes every packet the encoder has ready; receive errors only end the loop.
Status write_ready_packets(BlackVideoEncoder& black, media::OutputSink& sink, std::uint64_t& bytes,
                           const char* failure_prefix) {
  media::PacketPtr packet = media::make_packet();
  if (!packet) return err(failure_prefix + av_error_text(AVERROR(ENOMEM)));
  while (avcodec_receive_packet(black.encoder.get(), packet.get()) >= 0) {
    const media::WriteStatus written = sink.write(black.stream_index, packet.get(), black.time_base);
    // Released before the result is checked, so the packet is empty for the next receive and on
    // the error return alike.
    av_packet_unref(packet.get());
    if (!written.ok()) return err(failure_prefix + av_error_text(written.error().code));
    // Assigned, not added: the sink keeps the running figure for the stream.
    bytes = sink.bytes_written(black.stream_index);
  }
  return {};
}

}  // namespace

std::int32_t black_track_frame_rate(const std::optional<std::string>& frame_rate) {
  if (!frame_rate || *frame_rate == "original") return 30;
  return parse_whole_i32(*frame_rate).value_or(30);
}

std::int64_t black_frame_total(double duration_seconds, double fps) {
  // Written as a negated comparison so that NaN, which compares false with everything, also
  // returns 0.
  if (!(duration_seconds > 0)) return 0;
  // A started frame counts as a whole one: 1.01 s at 30 fps is 30.3, so 31 frames.
  const double total = std::ceil(duration_seconds * fps);
  if (std::isnan(total) || total <= 0) return 0;
  // The largest int64 rounds up to 2^63 as a double, so >= also stops the values whose cast would
  // be undefined.
  if (total >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(total);
}

void fill_black(AVFrame* frame) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // Hardware frames have no planes to write here and palette formats store indices, not colours;
  // such frames are left untouched.
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL))) return;
  // The line writer ORs its values into what is there.
  for (int i = 0; i < AV_NUM_DATA_POINTERS && frame->buf[i]; ++i)
    std::memset(frame->buf[i]->data, 0, frame->buf[i]->size);
  std::vector<std::uint16_t> row;
  for (int c = 0; c < d->nb_components; ++c) {
    const bool chroma = !(d->flags & AV_PIX_FMT_FLAG_RGB) && (c == 1 || c == 2) && d->nb_components >= 3;
    // Rounded up: the last column and row of an odd size have chroma of their own.
    const int w = chroma ? AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w) : frame->width;
    const int h = chroma ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
    row.assign(static_cast<std::size_t>(w), black_value(d, c));
    // The final 2 is the size in bytes of one element of `row` and must match its uint16_t type.
    for (int y = 0; y < h; ++y) av_write_image_line2(row.data(), frame->data, frame->linesize, d, 0, y, c, w, 2);
  }
}

media::VideoEncoderPlan plan_black_video_encoder(const ConvertVideoSettings& s, const AVCodec* codec,
                                                 const AVOutputFormat* container) {
  const VideoConversionRequest& r = s.request;
  media::VideoEncoderPlan plan;
  plan.codec = codec;
  plan.pixel_format = media::choose_encoder_pixel_format(r.bit_depth, r.use_hardware_acceleration, codec);
  std::tie(plan.width, plan.height) =
      fit_size_to_pixel_format(resolve_output_size(1920, 1080, r.resolution), plan.pixel_format);
  const std::int32_t fps = black_track_frame_rate(r.frame_rate);
  // Rate and time base are inverses, so one tick is one frame and a frame's index can serve as its
  // time stamp.
  plan.frame_rate = AVRational{fps, 1};
  plan.time_base = AVRational{1, fps};
  plan.fallback_time_base = AVRational{1, fps};
  plan.rate_control.bit_rate = black_bit_rate(s);
  plan.global_header = (container->flags & AVFMT_GLOBALHEADER) != 0;
  if (!r.use_hardware_acceleration) set_option(plan.options, "preset", r.use_ultra_fast_speed ? "ultrafast" : "medium");
  return plan;
}

Result<BlackVideoEncoder> set_up_black_video_stream(AVFormatContext* output, const ConvertVideoSettings& s) {
  const AVCodec* codec = choose_conversion_video_encoder(s, output->oformat);
  if (!codec) return err(failure_text::kNoFittingVideoEncoder);
  NOLU_TRY(media::check_video_encoder_kind(codec, kConversionVideoOutputTexts));
  const media::VideoEncoderPlan plan = plan_black_video_encoder(s, codec, output->oformat);
  NOLU_ASSIGN_OR_RETURN(media::VideoOutput opened, media::open_video_output(output, plan, kConversionVideoOutputTexts));
  tag_hevc_as_hvc1(opened.stream, codec->id, s.format);
  BlackVideoEncoder black;
  // Ownership of the opened encoder moves into the result; `opened` no longer holds it.
  black.encoder = std::move(opened.encoder);
  black.stream_index = opened.stream_index;
  black.time_base = opened.time_base;
  black.frame_rate = plan.frame_rate;
  black.width = plan.width;
  black.height = plan.height;
  return black;
}

job::JobResult<std::uint64_t> encode_black_frames(BlackVideoEncoder& black, media::OutputSink& sink, double duration,
                                                  const job::JobEvents& events) {
  // A packet of 0 bytes is no picture.
  sink.set_rules(black.stream_index, media::refusing_empty_packets());
  // A rate of 0 makes the total 0 as well: no frame is sent and only the flush runs.
  const double fps = black.frame_rate.den != 0 ? static_cast<double>(black.frame_rate.num) / black.frame_rate.den : 0;
  const std::int64_t total = black_frame_total(duration, fps);
  const auto whole_fps = static_cast<std::int64_t>(fps);
  std::uint64_t bytes = 0;
  media::FramePtr frame = media::make_frame();
  if (!frame) return err(fmt::format(failure_text::kBlackFrameNotAllocated, AVERROR(ENOMEM)));
  frame->format = black.encoder->pix_fmt;
  frame->width = black.encoder->width;
  frame->height = black.encoder->height;
  if (const int r = av_frame_get_buffer(frame.get(), 32); r < 0)
    return err(fmt::format(failure_text::kBlackFrameNotAllocated, r));
  fill_black(frame.get());

  double last_sent = 0;
  for (std::int64_t i = 0; i < total; ++i) {
    // The encoder may still hold a reference to the buffers of the previous send. In that case the
    // frame gets its own copy, black included, so the fill above is needed only once.
    if (const int ret = av_frame_make_writable(frame.get()); ret < 0)
      return err(failure_text::kBlackFrameSendFailed + av_error_text(ret));
    frame->pts = i;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    if (const int ret = avcodec_send_frame(black.encoder.get(), frame.get()); ret < 0)
      return err(failure_text::kBlackFrameSendFailed + av_error_text(ret));
    // Draining after each send keeps the encoder from refusing the next frame because its output
    // is full.
    NOLU_TRY(write_ready_packets(black, sink, bytes, failure_text::kBlackPacketWriteFailed));
    const std::int64_t sent = i + 1;
    // At 25 fps the steps below run for i = 0, 25, 50 and so on, and also after 30, 60 and so on
    // frames sent. The test for 0 guards the modulo.
    if (sent % 30 != 0 && (whole_fps == 0 || i % whole_fps != 0)) continue;
    if (events.is_cancelled()) return job::cancelled_error();
    const double p = duration > 0 ? std::min(100.0, static_cast<double>(i) / fps / duration * 100.0) : 0.0;
    // Steps under one percent are held back: for 1000 s of picture, one second is 0.1, so about
    // every tenth second is reported.
    if (std::abs(p - last_sent) >= 1.0) {
      events.progress(p);
      last_sent = p;
    }
  }
  // A null frame tells the encoder that no more input follows; the pictures it held back come out
  // in the drain below.
  if (const int ret = avcodec_send_frame(black.encoder.get(), nullptr); ret < 0)
    return err(failure_text::kBlackEndFailed + av_error_text(ret));
  NOLU_TRY(write_ready_packets(black, sink, bytes, failure_text::kLastBlackPacketWriteFailed));
  return bytes;
}

ipc::MediaStreamInfo black_video_stream_info(const BlackVideoEncoder& black, const ConvertVideoSettings& s) {
  ipc::MediaStreamInfo info;
  info.index = black.stream_index;
  info.codec_type = "video";
  const AVCodecContext* e = black.encoder.get();
  info.codec_name = e && e->codec ? e->codec->name : "unknown";
  info.time_base = fmt::format("{}/{}", black.time_base.num, black.time_base.den);
  const AVPixFmtDescriptor* d = e ? av_pix_fmt_desc_get(e->pix_fmt) : nullptr;
  info.pix_fmt = d ? d->name : "None";
  info.width = black.width;
  info.height = black.height;
  if (black.frame_rate.den != 0)
    info.frame_rate = media::two_decimals(static_cast<double>(black.frame_rate.num) / black.frame_rate.den);
  // The rate asked for, by the same rule as the encoder plan, not one measured from the written
  // bytes.
  info.bit_rate = black_bit_rate(s);
  return info;
}

}  // namespace nolu::transcode
