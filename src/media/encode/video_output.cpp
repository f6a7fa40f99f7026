/*
 * Turns a finished encoder plan into an opened encoder and a configured output stream.
 * open_video_output copies the plan's fields onto a new codec context, opens it with the plan's
 * options, then fills the stream from the opened encoder. Settings must therefore be in place
 * before the open, and the stream's fields follow it. Nothing is kept between calls.
 */
#include "media/encode/video_output.h"

#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_error.h"

namespace nolu::media {
namespace {

void apply_rate_control(AVCodecContext* e, const VideoRateControl& rc) {
  if (rc.bit_rate) e->bit_rate = *rc.bit_rate;
  if (rc.max_rate) e->rc_max_rate = *rc.max_rate;
  if (rc.buffer_size) e->rc_buffer_size = *rc.buffer_size;
  if (rc.tolerance) e->bit_rate_tolerance = *rc.tolerance;
}

void apply_plan(AVCodecContext* e, const VideoEncoderPlan& plan) {
  if (plan.global_header) e->flags = AV_CODEC_FLAG_GLOBAL_HEADER;
  e->pix_fmt = plan.pixel_format;
  e->color_primaries = plan.colour.primaries;
  e->color_trc = plan.colour.transfer;
  e->colorspace = plan.colour.matrix;
  e->color_range = plan.colour.range;
  e->width = plan.width;
  e->height = plan.height;
  e->sample_aspect_ratio = plan.sample_aspect_ratio;
  e->framerate = plan.frame_rate;
  e->time_base = plan.time_base;
  apply_rate_control(e, plan.rate_control);
  if (plan.thread_count) e->thread_count = *plan.thread_count;
}

// The null codec makes avcodec_open2 use the one the context was allocated for. Entries it does
// not recognise stay in the dictionary unread, so an unknown key is no error here.
int open_with_options(AVCodecContext* encoder, const EncoderOptions& options) {
  Dictionary dict;
  for (const auto& [key, value] : options) dict.set(key, value);
  return avcodec_open2(encoder, nullptr, dict.address());
}

}  // namespace

// Replacing in place keeps a key's first position: setting a, b, then a again leaves the order a,
// b.
void set_option(EncoderOptions& options, const std::string& key, std::string value) {
  for (auto& [k, v] : options)
    if (k == key) {
      v = std::move(value);
      return;
    }
  options.emplace_back(key, std::move(value));
}

Status check_video_encoder_kind(const AVCodec* codec, const VideoOutputTexts& texts) {
  if (codec->type != AVMEDIA_TYPE_VIDEO) return err(texts.no_encoder + av_error_text(AVERROR_INVALIDDATA));
  return {};
}

Result<VideoOutput> open_video_output(AVFormatContext* output, const VideoEncoderPlan& plan,
                                      const VideoOutputTexts& texts) {
  VideoOutput out;
  // On a later failure the stream stays in the output; nothing here takes it back out.
  out.stream = avformat_new_stream(output, plan.codec);
  if (!out.stream) return err(texts.no_stream + av_error_text(AVERROR_UNKNOWN));
  out.stream_index = output->nb_streams - 1;
  out.encoder = make_codec_context(plan.codec);
  if (!out.encoder) return err(texts.no_encoder + av_error_text(texts.no_context_code));
  NOLU_TRY(check_video_encoder_kind(plan.codec, texts));
  AVCodecContext* e = out.encoder.get();
  apply_plan(e, plan);
  if (const int ret = open_with_options(e, plan.options); ret < 0) return err(texts.no_open + av_error_text(ret));
  (void)avcodec_parameters_from_context(out.stream->codecpar, e);
  // Read after the open, since an encoder may change its time base there; a numerator of 0, as in
  // 0/1, selects the fallback.
  out.time_base = e->time_base.num > 0 ? e->time_base : plan.fallback_time_base;
  out.stream->time_base = out.time_base;
  out.stream->sample_aspect_ratio = e->sample_aspect_ratio;
  if (plan.stream_frame_rate) out.stream->avg_frame_rate = *plan.stream_frame_rate;
  return out;
}

VideoSource video_source_of(AVFormatContext* input, AVStream* stream, const AVCodecContext* decoder) {
  // Filled by position: swapping neighbouring AVRational values would still compile.
  return VideoSource{decoder,
                     stream->time_base,
                     stream->avg_frame_rate,
                     compat::video_frame_rate(input, stream, decoder),
                     stream_display_turn(stream),
                     stream_pixel_shape(stream)};
}

}  // namespace nolu::media
