/*
 * Opens video decoders and converts the pictures they give. A conversion goes through a
 * ScalerShape: picture_scaler_shape() checks the picture and describes the job, make_scaler()
 * builds a scaler for it, and scale_picture() runs that scaler only on pictures that still have
 * this shape. picture_in_format() does all three for a single picture, and picture_as_rgb24() then
 * packs the result into an image without row padding. Two further functions estimate the memory
 * that decoded pictures take.
 */
#include "media/decode/video_decoding.h"

#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>

#include "media/ffmpeg/ffmpeg_error.h"

namespace nolu::media {

int best_video_stream(AVFormatContext* input) {
  const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  return index < 0 ? -1 : index;
}

Result<VideoDecoder, DecoderOpenError> open_video_decoder(AVFormatContext* input, int stream_index) {
  VideoDecoder decoder;
  decoder.stream_index = stream_index;
  // The index is used as it comes, so the -1 of best_video_stream() must be turned away before
  // this call.
  decoder.stream = input->streams[stream_index];
  auto context = open_stream_decoder(decoder.stream, DecoderOptions{.media_type = AVMEDIA_TYPE_VIDEO});
  if (!context.ok()) {
    DecoderOpenError e = context.take_error();
    // A stream of another medium is reported as a decoder failure; the code and text stay those of
    // the media-type check.
    if (e.step == DecoderOpenError::Step::MediaType) e.step = DecoderOpenError::Step::Decoder;
    return Err{std::move(e)};
  }
  decoder.context = std::move(context).value();
  return decoder;
}

Result<CodecContextPtr> open_video_job_decoder(const AVStream* stream, const VideoDecoderTexts& texts) {
  // A single-threaded H.264 decode holds the encoder back on every multi-core machine.
  const DecoderOptions options{
      .media_type = AVMEDIA_TYPE_VIDEO, .stream_packet_time_base = true, .thread_count = video_job_decoder_threads()};
  auto decoder = open_stream_decoder(stream, options);
  if (decoder.ok()) return std::move(decoder).value();
  const DecoderOpenError& e = decoder.error();
  switch (e.step) {
    case DecoderOpenError::Step::Context: return err(texts.no_context + e.text);
    case DecoderOpenError::Step::Decoder: return err(texts.no_decoder + e.text);
    case DecoderOpenError::Step::MediaType: break;
  }
  // Reached only for the wrong medium, where the caller's own code supplies the description
  // instead of e.code.
  return err(texts.no_decoder + av_error_text(texts.not_video_code));
}

RgbImage frame_to_rgb_image(const AVFrame* frame) {
  RgbImage image;
  image.width = static_cast<std::uint32_t>(std::max(frame->width, 0));
  image.height = static_cast<std::uint32_t>(std::max(frame->height, 0));
  // Filled with zeros first, so pixels that are not copied below stay black.
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 3, 0);
  const std::int64_t stride = frame->linesize[0];
  // Without data or with a stride that isn't positive, the black picture is returned at its full
  // size.
  if (stride <= 0 || !frame->data[0]) return image;
  const std::int64_t plane_bytes = stride * image.height;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::int64_t from = y * stride + 3 * static_cast<std::int64_t>(x);
      // Guards against a stride shorter than the row. With a stride of 8, a width of 3 and one
      // row, the last pixel would need bytes 6 to 8 of a plane of 8, so it is skipped.
      if (from + 3 > plane_bytes) continue;
      std::copy_n(frame->data[0] + from, 3, image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 3);
    }
  }
  return image;
}

Result<FramePtr> picture_in_format(const AVFrame* picture, AVPixelFormat format) {
  // The scaler follows the decoded picture: before it the decoder may not know its format.
  auto shape = picture_scaler_shape(picture, picture->width, picture->height, format);
  if (!shape.ok()) return err("Scaling failed: " + shape.error());
  SwsPtr scaler = make_scaler(*shape);
  if (!scaler) return err("Scaling failed: " + av_error_text(AVERROR(EINVAL)));
  FramePtr converted = make_frame();
  if (!converted) return err("Scaling failed: " + av_error_text(AVERROR(ENOMEM)));
  if (auto scaled = scale_picture(scaler.get(), *shape, picture, converted.get()); !scaled.ok())
    return err("Scaling failed: " + scaled.error());
  return converted;
}

std::uint64_t decoded_picture_bytes(AVPixelFormat format, int width, int height) {
  const int w = std::max(width, 1), h = std::max(height, 1);
  const int one = format == AV_PIX_FMT_NONE ? -1 : av_image_get_buffer_size(format, w, h, 1);
  if (one > 0) return static_cast<std::uint64_t>(one);
  // When FFmpeg can't tell the size, six bytes per pixel are assumed: 1920x1080 counts as 12441600
  // bytes. The factors are widened first so that the product can't overflow an int.
  return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 6;
}

std::uint64_t decoder_pictures_held(AVCodecID codec) {
  constexpr std::uint64_t kVideoDecoderPicturesHeld = 4;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  // A codec whose pictures each stand alone counts as holding one; a codec without a descriptor
  // gets the larger figure.
  return descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) ? 1 : kVideoDecoderPicturesHeld;
}

Result<RgbImage> picture_as_rgb24(const AVFrame* picture) {
  NOLU_ASSIGN_OR_RETURN(FramePtr rgb, picture_in_format(picture, AV_PIX_FMT_RGB24));
  return frame_to_rgb_image(rgb.get());
}

namespace {
bool swscale_reads(AVPixelFormat format) {
  // The descriptor lookup comes first, so AV_PIX_FMT_NONE and numbers that name no format never
  // reach swscale.
  return av_pix_fmt_desc_get(format) != nullptr && sws_isSupportedInput(format) > 0;
}
bool swscale_writes(AVPixelFormat format) {
  return av_pix_fmt_desc_get(format) != nullptr && sws_isSupportedOutput(format) > 0;
}
}  // namespace

std::optional<AVPixelFormat> scalable_picture_format(const AVFrame* picture) {
  const auto format = static_cast<AVPixelFormat>(picture->format);
  if (!swscale_reads(format)) return std::nullopt;
  return format;
}

Result<ScalerShape> picture_scaler_shape(const AVFrame* picture, int target_width, int target_height,
                                         AVPixelFormat target_format) {
  const auto format = scalable_picture_format(picture);
  if (!format || picture->width <= 0 || picture->height <= 0 || target_width <= 0 || target_height <= 0)
    return err(av_error_text(AVERROR_INVALIDDATA));
  return ScalerShape{picture->width, picture->height, *format, target_width, target_height, target_format};
}

// Compares only the source's format and size; the target and the range flags of the shape play no
// part.
bool picture_matches_shape(const AVFrame* picture, const ScalerShape& shape) {
  return picture->format == shape.source_format && picture->width == shape.source_width &&
         picture->height == shape.source_height;
}

bool full_range_picture(AVPixelFormat format, AVColorRange range) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    // These formats mean full range by themselves, so the range given beside them is not
    // consulted.
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return range == AVCOL_RANGE_JPEG;
  }
}

SwsPtr make_scaler(const ScalerShape& s) {
  if (s.source_width <= 0 || s.source_height <= 0 || s.target_width <= 0 || s.target_height <= 0) return nullptr;
  if (!swscale_reads(s.source_format) || !swscale_writes(s.target_format)) return nullptr;
  // With neither side full range, nothing has to be set before initialisation and the one-call
  // setup will do.
  if (!s.source_full_range && !s.target_full_range)
    return SwsPtr(sws_getContext(s.source_width, s.source_height, s.source_format, s.target_width, s.target_height,
                                 s.target_format, SWS_BILINEAR, nullptr, nullptr, nullptr));
  // The ranges go in before the scaler is set up, as the scale filter gives them: set
  // afterwards, a YUV to YUV scaler keeps the range it guessed from the formats.
  SwsPtr scaler(sws_alloc_context());
  if (!scaler) return nullptr;
  SwsContext* c = scaler.get();
  const bool set =
      av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0) >= 0 && av_opt_set_int(c, "srcw", s.source_width, 0) >= 0 &&
      av_opt_set_int(c, "srch", s.source_height, 0) >= 0 && av_opt_set_int(c, "src_format", s.source_format, 0) >= 0 &&
      av_opt_set_int(c, "dstw", s.target_width, 0) >= 0 && av_opt_set_int(c, "dsth", s.target_height, 0) >= 0 &&
      av_opt_set_int(c, "dst_format", s.target_format, 0) >= 0 &&
      av_opt_set_int(c, "src_range", s.source_full_range ? 1 : 0, 0) >= 0 &&
      av_opt_set_int(c, "dst_range", s.target_full_range ? 1 : 0, 0) >= 0;
  // A single refused option gives up the whole scaler, which its handle frees on return.
  if (!set || sws_init_context(c, nullptr, nullptr) < 0) return nullptr;
  return scaler;
}

Status scale_picture(SwsContext* scaler, const ScalerShape& shape, const AVFrame* source, AVFrame* target) {
  // The scaler was built for one source shape and would read the planes by that geometry, so a
  // picture that changed in mid-stream is refused. The caller needs a new shape and scaler for it.
  if (source->format != shape.source_format || source->width != shape.source_width ||
      source->height != shape.source_height)
    return err(av_error_text(AVERROR_INPUT_CHANGED));
  // An empty target gets its buffer here and keeps it. A later call with the same frame skips the
  // allocation and writes over the earlier picture, provided that the format and size still agree
  // with the shape.
  if (!target->data[0]) {
    target->format = shape.target_format;
    target->width = shape.target_width;
    target->height = shape.target_height;
    if (int ret = av_frame_get_buffer(target, 32); ret < 0) return err(av_error_text(ret));
  } else if (target->format != shape.target_format || target->width != shape.target_width ||
             target->height != shape.target_height) {
    return err(av_error_text(AVERROR_OUTPUT_CHANGED));
  }
  sws_scale(scaler, source->data, source->linesize, 0, source->height, target->data, target->linesize);
  return {};
}

}  // namespace nolu::media
