#include "imaging/video_frames.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/ffmpeg_compat.h"
#include "media/ffmpeg_error.h"
#include "media/ffmpeg_loader.h"
#include "media/media_io.h"
#include "media/packet_reader.h"

namespace nolu::imaging {

Result<Picture> scale_frame_to_rgba(const AVFrame* frame, SwsContext* scaler, std::uint32_t width, std::uint32_t height) {
  media::FramePtr rgba = media::make_frame();
  if (!rgba) return err("视频帧缩放失败: " + media::av_error_text(AVERROR(ENOMEM)));
  rgba->format = AV_PIX_FMT_RGBA;
  rgba->width = static_cast<int>(width);
  rgba->height = static_cast<int>(height);
  if (int rc = av_frame_get_buffer(rgba.get(), 0); rc < 0) return err("视频帧缩放失败: " + media::av_error_text(rc));
  if (int rc = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, rgba->data, rgba->linesize); rc < 0)
    return err("视频帧缩放失败: " + media::av_error_text(rc));
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(width, height, ColorType::Rgba8));
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(picture.row(y), rgba->data[0] + std::size_t(y) * rgba->linesize[0], picture.row_bytes());
  return picture;
}

namespace {

double frame_time(const VideoFrameSampler& sampler, const AVFrame* frame) {
  const double ticks = frame->pts != AV_NOPTS_VALUE ? static_cast<double>(frame->pts)
                                                     : static_cast<double>(sampler.frames.size());
  return static_cast<double>(sampler.time_base.num) * ticks / static_cast<double>(sampler.time_base.den);
}

void report_progress(VideoFrameSampler& sampler, double t) {
  if (!(sampler.duration > 0)) return;
  double p = std::min(std::max(t / sampler.duration, 0.0), 1.0) * 92.0;
  if (std::isnan(p) || p < sampler.last_progress) p = sampler.last_progress;
  if (p - sampler.last_progress >= 0.5) {
    sampler.last_progress = p;
    if (sampler.events) sampler.events->progress(p);
  }
}

}  // namespace

Status sample_animation_frame(VideoFrameSampler& sampler, const AVFrame* frame) {
  const double t = frame_time(sampler, frame);
  if (!sampler.frames.empty() && sampler.next_sample_time > t + 0.000001) return {};
  NOLU_TRY(sampler.budget.admit(sampler.frames.size() + 1, sampler.width, sampler.height));
  NOLU_ASSIGN_OR_RETURN(auto rgba, scale_frame_to_rgba(frame, sampler.scaler, sampler.width, sampler.height));
  NOLU_ASSIGN_OR_RETURN(auto processed, process_animation_frame(std::move(rgba), sampler.options, sampler.painter));
  sampler.frames.push_back({std::move(processed), sampler.delay_ms});
  sampler.next_sample_time = t + sampler.interval;
  report_progress(sampler, t);
  return {};
}

namespace {

struct OpenedVideo {
  media::InputFormatPtr input;
  media::CodecContextPtr decoder;
  int stream = -1;
};

Result<OpenedVideo> open_video(const std::string& path, std::function<bool()> cancelled) {
  auto input = media::open_media_input(path, media::OpenInterrupt::cancellable(cancelled));
  if (!input.ok()) {
    if (cancelled && cancelled()) return transcode::cancelled_error();
    return err("无法打开输入文件: " + input.error().description);
  }
  OpenedVideo video{std::move(input).value(), nullptr, -1};
  const AVCodec* codec = nullptr;
  video.stream = av_find_best_stream(video.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (video.stream < 0 || !codec) return err("未找到视频流");
  video.decoder = media::make_codec_context(codec);
  if (!video.decoder) return err("创建视频解码器失败: " + media::av_error_text(AVERROR(ENOMEM)));
  if (int rc = avcodec_parameters_to_context(video.decoder.get(), video.input->streams[video.stream]->codecpar); rc < 0)
    return err("创建视频解码器失败: " + media::av_error_text(rc));
  if (int rc = avcodec_open2(video.decoder.get(), codec, nullptr); rc < 0)
    return err("初始化视频解码器失败: " + media::av_error_text(rc));
  return video;
}

// Hands every frame the decoder has ready to `take`; EAGAIN and EOF end the round.
template <typename Take>
Status drain_decoder(AVCodecContext* decoder, AVFrame* frame, Take&& take) {
  for (;;) {
    const int rc = avcodec_receive_frame(decoder, frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return err(media::av_error_text(rc));
    Status taken = take(frame);
    av_frame_unref(frame);
    NOLU_TRY(std::move(taken));
  }
}

// Reads the chosen stream to its end, handing each decoded frame to `take`.
template <typename Take>
Status decode_stream(OpenedVideo& video, const transcode::JobEvents* events, Take&& take) {
  media::PacketPtr packet = media::make_packet();
  media::FramePtr frame = media::make_frame();
  if (!packet || !frame) return err(media::av_error_text(AVERROR(ENOMEM)));
  media::PacketReader reader(video.input.get());
  for (;;) {
    if (events && events->is_cancelled()) return transcode::cancelled_error();
    if (reader.next(packet.get()) == media::PacketReader::Status::End) break;
    if (packet->stream_index != video.stream) continue;
    if (int rc = avcodec_send_packet(video.decoder.get(), packet.get()); rc < 0)
      return err("发送视频包到解码器失败: " + media::av_error_text(rc));
    NOLU_TRY(drain_decoder(video.decoder.get(), frame.get(), take));
  }
  if (events && events->is_cancelled()) return transcode::cancelled_error();
  if (int rc = avcodec_send_packet(video.decoder.get(), nullptr); rc < 0)
    return err("刷新视频解码器失败: " + media::av_error_text(rc));
  return drain_decoder(video.decoder.get(), frame.get(), take);
}

Result<media::SwsPtr> make_rgba_scaler(const AVCodecContext* decoder, std::uint32_t width, std::uint32_t height) {
  media::SwsPtr scaler(sws_getContext(std::max(decoder->width, 1), std::max(decoder->height, 1), decoder->pix_fmt,
                                      static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                      nullptr, nullptr, nullptr));
  if (!scaler) return err("创建缩放器失败: " + media::av_error_text(AVERROR(EINVAL)));
  return scaler;
}

AnimationFrameOptions video_road_options(const ipc::GifConversionArgs& args) {
  AnimationFrameOptions options;
  options.width = args.width;
  options.height = args.height;
  options.watermark = args.watermark ? &*args.watermark : nullptr;
  options.color_mode = args.color_mode;
  options.denoise = args.denoise.value_or(false);
  options.sharpen = args.sharpen.value_or(false);
  options.preserve_transparency = args.preserve_transparency.value_or(true);
  return options;
}

}  // namespace

Result<AnimationFrames> decode_video_frames(const transcode::JobEvents& events, const ipc::GifConversionArgs& args,
                                           const FrameBudget& budget, const FrameWatermarkPainter& painter) {
  NOLU_TRY(media::ffmpeg_init_once());
  NOLU_ASSIGN_OR_RETURN(auto video, open_video(args.input_path, events.cancelled));
  const std::uint32_t source_w = static_cast<std::uint32_t>(std::max(video.decoder->width, 1));
  const std::uint32_t source_h = static_cast<std::uint32_t>(std::max(video.decoder->height, 1));
  const auto box = animation_box_size(source_w, source_h, args.width, args.height);
  const std::uint32_t width = box ? box->first : source_w, height = box ? box->second : source_h;
  if (width == 0 || height == 0) return err("创建缩放器失败: invalid target size " + std::to_string(width) + "x" + std::to_string(height));
  NOLU_ASSIGN_OR_RETURN(auto scaler, make_rgba_scaler(video.decoder.get(), width, height));

  VideoFrameSampler sampler;
  sampler.time_base = video.input->streams[video.stream]->time_base;
  sampler.delay_ms = animation_frame_delay(args.frame_delay, args.frame_rate);
  sampler.interval = sampler.delay_ms / 1000.0;
  sampler.duration = video.input->duration != AV_NOPTS_VALUE ? static_cast<double>(video.input->duration) / 1000000.0 : 0;
  sampler.scaler = scaler.get();
  sampler.width = width;
  sampler.height = height;
  sampler.options = video_road_options(args);
  sampler.events = &events;
  sampler.budget = budget;
  sampler.painter = painter;
  NOLU_TRY(decode_stream(video, &events, [&](const AVFrame* frame) { return sample_animation_frame(sampler, frame); }));
  if (sampler.frames.empty()) return err("未解码到可用于动画编码的视频帧");
  return std::move(sampler.frames);
}

namespace {

std::uint32_t delay_of(std::int64_t ticks, AVRational time_base) {
  if (ticks <= 0) return 1;
  const std::int64_t ms = av_rescale_q(ticks, time_base, AVRational{1, 1000});
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, 4294967295));
}

}  // namespace

Result<AnimationFrames> decode_animated_png_frames(const std::string& path, const FrameBudget& budget) {
  NOLU_TRY(media::ffmpeg_init_once());
  NOLU_ASSIGN_OR_RETURN(auto video, open_video(path, {}));
  const AVRational time_base = video.input->streams[video.stream]->time_base;
  media::SwsPtr scaler;
  AnimationFrames frames;
  NOLU_TRY(decode_stream(video, nullptr, [&](const AVFrame* frame) -> Status {
    const auto width = static_cast<std::uint32_t>(std::max(frame->width, 1));
    const auto height = static_cast<std::uint32_t>(std::max(frame->height, 1));
    NOLU_TRY(budget.admit(frames.size() + 1, width, height));
    scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler) return err(media::av_error_text(AVERROR(EINVAL)));
    NOLU_ASSIGN_OR_RETURN(auto picture, scale_frame_to_rgba(frame, scaler.get(), width, height));
    frames.push_back({std::move(picture), delay_of(media::compat::frame_duration(frame), time_base)});
    return {};
  }));
  return frames;
}

}  // namespace nolu::imaging
