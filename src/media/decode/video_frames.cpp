#include "media/decode/video_frames.h"

#include <charconv>
#include <cmath>

#include "base/failure_texts.h"
#include "base/log.h"
#include "base/text.h"
#include "media/decode/clock_jumps.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_io.h"
#include "media/decode/packet_reader.h"
#include "media/decode/video_decoding.h"
#include "media/log_targets.h"

namespace nolu::media {
namespace {

std::uint32_t fitted_side(double x) {
  const double rounded = std::round(x);
  if (!(rounded >= 1.0)) return 1;
  if (rounded >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

std::optional<float> parse_f32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A picture whose time stamp one damaged packet flung far past the input's end (see
// is_stray_picture_time) takes the place right after the picture before; followed, the
// animation would fill every frame slot up to it. Containers whose clock may jump are
// glued by the sampler instead.
class PictureClock {
 public:
  PictureClock(const VideoStreamFacts& facts, std::int64_t start)
      : time_base_(facts.time_base), start_(start), duration_(facts.clock_may_restart ? 0 : facts.duration) {}

  void settle(AVFrame* picture) {
    // H.264 with B-frames in AVI gives pictures without pts; the decoder's best guess
    // (from the decoding stamps) places them, or every one would share the first slot.
    if (picture->pts == AV_NOPTS_VALUE) picture->pts = picture->best_effort_timestamp;
    // The pictures the decoder gives at its end have no guess either: one frame on.
    if (picture->pts == AV_NOPTS_VALUE && last_pts_ != AV_NOPTS_VALUE)
      picture->pts = last_pts_ + std::max<std::int64_t>(1, last_duration_);
    if (picture->pts == AV_NOPTS_VALUE) return;
    if (last_pts_ != AV_NOPTS_VALUE && time_base_.num > 0 && time_base_.den > 0 &&
        is_stray_picture_time(seconds(picture->pts), seconds(last_pts_), duration_)) {
      log::warn(kFramesLogTarget, "stray video frame time stamp ignored: pts={} last_pts={}", picture->pts, last_pts_);
      picture->pts = last_pts_ + std::max<std::int64_t>(1, last_duration_);
    }
    last_pts_ = picture->pts;
    last_duration_ = compat::frame_duration(picture);
  }

 private:
  double seconds(std::int64_t pts) const { return static_cast<double>(pts - start_) * av_q2d(time_base_); }

  AVRational time_base_;
  std::int64_t start_;
  double duration_;
  std::int64_t last_pts_ = AV_NOPTS_VALUE;
  std::int64_t last_duration_ = 0;
};

// Every picture the decoder has ready, handed to `take`; EAGAIN and EOF end the round.
Status receive_pictures(AVCodecContext* decoder, AVFrame* picture, PictureClock& clock,
                        const std::function<bool()>& cancelled, const std::function<Status(const AVFrame*)>& take) {
  for (;;) {
    // A decoder drained at the end can hand over many pictures from one packet.
    if (cancelled && cancelled()) return err("Task cancelled");
    const int ret = avcodec_receive_frame(decoder, picture);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return {};
    if (is_damaged_packet_error(ret)) continue;  // a damaged picture is passed over
    if (ret < 0) return err(av_error_text(ret));
    clock.settle(picture);
    Status taken = take(picture);
    av_frame_unref(picture);
    NOLU_TRY(std::move(taken));
  }
}

Result<InputFormatPtr> open_cancellable_input(const std::string& path, const std::function<bool()>& cancelled,
                                              const PictureMemory& memory) {
  auto input =
      open_media_input(path, cancelled ? OpenInterrupt::cancellable(cancelled) : OpenInterrupt::probing(), memory);
  if (input.ok()) return std::move(input).value();
  if (cancelled && cancelled()) return err("Task cancelled");
  return err(failure_text::kInputNotOpened + input.error().text);
}

}  // namespace

std::uint32_t animation_frame_delay(std::optional<std::uint32_t> frame_delay,
                                    const std::optional<std::string>& frame_rate) {
  if (frame_delay) return *frame_delay == 0 ? 1 : *frame_delay;
  if (!frame_rate) return 100;
  const std::string_view trimmed = text::trim(*frame_rate);
  if (trimmed.empty()) return 100;
  const auto fps = parse_f32(trimmed);
  if (!fps || !std::isfinite(*fps) || !(*fps > 0.0f)) return 100;
  const float delay = 1000.0f / std::max(*fps, 1.0f);
  const auto truncated = delay >= 4294967295.0f ? 4294967295u : static_cast<std::uint32_t>(delay);
  return truncated == 0 ? 1 : truncated;
}

double animation_frame_interval(std::optional<std::uint32_t> frame_delay,
                                const std::optional<std::string>& frame_rate) {
  if (frame_delay) return std::max<std::uint32_t>(*frame_delay, 1) / 1000.0;
  const std::string_view trimmed = frame_rate ? text::trim(*frame_rate) : std::string_view{};
  const auto fps = trimmed.empty() ? std::nullopt : parse_f32(trimmed);
  if (!fps || !std::isfinite(*fps) || !(*fps > 0.0f)) return 0.1;
  return 1.0 / std::max(static_cast<double>(*fps), 1.0);
}

std::pair<std::uint32_t, std::uint32_t> animation_target_size(std::uint32_t width, std::uint32_t height,
                                                              std::optional<std::uint32_t> box_width,
                                                              std::optional<std::uint32_t> box_height) {
  const double ratio = static_cast<double>(width) / static_cast<double>(height);
  if (box_width && box_height) {
    if (ratio > static_cast<double>(*box_width) / static_cast<double>(*box_height))
      return {*box_width, fitted_side(*box_width / ratio)};
    return {fitted_side(ratio * *box_height), *box_height};
  }
  if (box_width) return {*box_width, fitted_side(*box_width / ratio)};
  if (box_height) return {fitted_side(ratio * *box_height), *box_height};
  return {width, height};
}

Status decode_video_pictures(const std::string& input_path, const std::function<bool()>& cancelled,
                             const std::function<Status(const VideoStreamFacts&)>& opened,
                             const std::function<Status(const AVFrame*)>& take, const PictureMemory& memory) {
  NOLU_TRY(ffmpeg_init_once());
  NOLU_ASSIGN_OR_RETURN(auto input, open_cancellable_input(input_path, cancelled, memory));
  AVFormatContext* format = input.get();
  const int stream_index = best_video_stream(format);
  if (stream_index < 0) return err(failure_text::kNoVideoStream);
  auto decoder = open_video_decoder(format, stream_index);
  if (!decoder.ok()) {
    const bool context_step = decoder.error().step == DecoderOpenError::Step::Context;
    return err((context_step ? failure_text::kVideoDecoderCreateFailed : failure_text::kVideoDecoderNotStarted) +
               decoder.error().text);
  }
  AVCodecContext* codec = decoder->context.get();
  VideoStreamFacts facts;
  facts.time_base = decoder->stream->time_base;
  facts.width = std::max(codec->width, 1);
  facts.height = std::max(codec->height, 1);
  facts.pixel_format = codec->pix_fmt;
  facts.turn = stream_display_turn(decoder->stream);
  facts.pixel_shape = stream_pixel_shape(decoder->stream);
  facts.duration = static_cast<double>(format->duration) / 1000000.0;
  facts.clock_may_restart = clock_may_jump(format);
  facts.decoder_bytes =
      decoded_picture_bytes(codec->pix_fmt, codec->width, codec->height) * decoder_pictures_held(codec->codec_id);
  NOLU_TRY(opened(facts));
  const std::int64_t start = decoder->stream->start_time == AV_NOPTS_VALUE ? 0 : decoder->stream->start_time;
  PictureClock clock(facts, start);

  PacketPtr packet = make_packet();
  FramePtr picture = make_frame();
  if (!packet || !picture) return err(failure_text::kVideoPacketToDecoderFailed + av_error_text(AVERROR(ENOMEM)));
  PacketReader reader(format);
  while (true) {
    if (cancelled && cancelled()) return err("Task cancelled");
    if (reader.next(packet.get()) != PacketReader::Status::Packet) break;
    if (packet->stream_index != stream_index) continue;
    if (int ret = avcodec_send_packet(codec, packet.get()); ret < 0) {
      // One damaged packet costs its picture, not the whole animation.
      if (!is_damaged_packet_error(ret)) return err(failure_text::kVideoPacketToDecoderFailed + av_error_text(ret));
      log::warn(kFramesLogTarget, "damaged video packet skipped: stream={} pts={} err={}", stream_index,
                packet->pts == AV_NOPTS_VALUE ? std::string("None") : std::to_string(packet->pts), av_error_text(ret));
      continue;
    }
    NOLU_TRY(receive_pictures(codec, picture.get(), clock, cancelled, take));
  }
  // A decoder that works ahead may name a damaged packet only now; its other pictures still come.
  if (int ret = avcodec_send_packet(codec, nullptr); ret < 0 && !is_damaged_packet_error(ret))
    return err(failure_text::kVideoDecoderNotFlushed + av_error_text(ret));
  return receive_pictures(codec, picture.get(), clock, cancelled, take);
}

namespace {

// The upright size a picture is shown at: its stored sides with square pixels (the
// stream's pixel shape, else the picture's own), then turned.
std::pair<int, int> shown_upright_size(const AVFrame* picture, AVRational stream_shape, const DisplayTurn& turn) {
  const AVRational pixels = stream_shape.num > 0 ? stream_shape : picture->sample_aspect_ratio;
  const auto [width, height] = square_pixel_size(std::max(picture->width, 1), std::max(picture->height, 1), pixels);
  return upright_size(width, height, turn);
}

}  // namespace

Status decode_video_frames(const VideoFramesRequest& request, FrameSampler& sampler,
                           const std::function<bool()>& cancelled) {
  FrameSamplingContext context;
  DisplayTurn turn;
  AVRational pixel_shape{0, 1};
  SwsPtr scaler;
  ScalerShape shape;
  bool sized = false;
  auto prepare = [&](const VideoStreamFacts& facts) -> Status {
    context.duration = facts.duration;
    context.time_base = facts.time_base;
    context.clock_may_restart = facts.clock_may_restart;
    turn = facts.turn;
    pixel_shape = facts.pixel_shape;
    context.turn = turn;
    context.delay_ms = animation_frame_delay(request.frame_delay, request.frame_rate);
    context.interval = animation_frame_interval(request.frame_delay, request.frame_rate);
    return {};
  };
  // The target size comes from the first decoded picture, upright; the scaler is made
  // again whenever a picture's size or format differs from the one it was made for.
  auto size_from = [&](const AVFrame* picture) -> Status {
    const auto [uw, uh] = upright_size(std::max(picture->width, 1), std::max(picture->height, 1), turn);
    context.source_width = uw;
    context.source_height = uh;
    const auto [shown_width, shown_height] = shown_upright_size(picture, pixel_shape, turn);
    // The page fills the box with the stored sides; a turned (phone) picture meets it long
    // side to long side, as the conversion does, and stays portrait.
    std::optional<std::uint32_t> box_width = request.width, box_height = request.height;
    if (turn.swaps_sides() && box_width && box_height && (shown_width < shown_height) != (*box_width < *box_height) &&
        *box_width != *box_height)
      std::swap(box_width, box_height);
    const auto [tw, th] = animation_target_size(static_cast<std::uint32_t>(shown_width),
                                                static_cast<std::uint32_t>(shown_height), box_width, box_height);
    if (tw == 0 || th == 0)
      return err(failure_text::kFrameScalerNotCreated + std::string("invalid target size ") + std::to_string(tw) + "x" +
                 std::to_string(th));
    context.target_width = static_cast<int>(std::min<std::uint32_t>(tw, INT32_MAX));
    context.target_height = static_cast<int>(std::min<std::uint32_t>(th, INT32_MAX));
    const auto [sw, sh] = upright_size(context.target_width, context.target_height, turn);  // a turn is its own swap
    context.scaled_width = sw;
    context.scaled_height = sh;
    sized = true;
    return {};
  };
  auto fit_scaler = [&](const AVFrame* picture) -> Status {
    if (scaler && picture_matches_shape(picture, shape)) return {};
    auto fresh = picture_scaler_shape(picture, context.scaled_width, context.scaled_height, AV_PIX_FMT_RGBA);
    if (!fresh.ok()) return err(failure_text::kFrameScalerNotCreated + av_error_text(AVERROR_INVALIDDATA));
    shape = *fresh;
    scaler = make_scaler(shape);
    if (!scaler) return err(failure_text::kFrameScalerNotCreated + av_error_text(AVERROR_INVALIDDATA));
    context.scaler = scaler.get();
    return {};
  };
  auto take = [&](const AVFrame* picture) -> Status {
    if (!sized) NOLU_TRY(size_from(picture));
    NOLU_TRY(fit_scaler(picture));
    return sampler.sample(context, picture);
  };
  NOLU_TRY(decode_video_pictures(request.input_path, cancelled, prepare, take));
  NOLU_TRY(sampler.finish(context));
  if (sampler.kept_frames() == 0) return err(failure_text::kNoAnimationFrames);
  return {};
}

}  // namespace nolu::media
