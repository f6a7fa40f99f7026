// Still pictures that FFmpeg's own decoders read: each takes the whole file as one packet
// and gives one frame, which is packed here as Rgb8, or Rgba8 for a layout with alpha; a
// grey or colour map (PGM, PPM) keeps its grey and its 16-bit samples.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <climits>
#include <cstring>

#include "imaging/codecs.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/picture/image_pixels.h"
#include "media/decode/video_decoding.h"

namespace nolu::imaging::codec {
namespace {

struct StillDecoder {
  AVCodecID id;
  const char* name;
};

StillDecoder still_decoder(FfmpegStill format) {
  switch (format) {
    case FfmpegStill::Bmp: return {AV_CODEC_ID_BMP, "BMP"};
    case FfmpegStill::Qoi: return {AV_CODEC_ID_QOI, "QOI"};
    case FfmpegStill::Dds: return {AV_CODEC_ID_DDS, "DDS"};
    case FfmpegStill::Pbm: return {AV_CODEC_ID_PBM, "PBM"};
    case FfmpegStill::Pgm: return {AV_CODEC_ID_PGM, "PGM"};
    case FfmpegStill::Ppm: return {AV_CODEC_ID_PPM, "PPM"};
    case FfmpegStill::Pam: return {AV_CODEC_ID_PAM, "PAM"};
  }
  return {AV_CODEC_ID_NONE, "?"};
}

Result<media::FramePtr> decode_one_frame(Data data, FfmpegStill format) {
  const StillDecoder decoder = still_decoder(format);
  const AVCodec* codec = avcodec_find_decoder(decoder.id);
  if (!codec) return err(std::string("no ") + decoder.name + " decoder in this FFmpeg build");
  media::CodecContextPtr context = media::make_codec_context(codec);
  media::PacketPtr packet = media::make_packet();
  media::FramePtr frame = media::make_frame();
  if (!context || !packet || !frame || data.size() > INT32_MAX) return err(media::av_error_text(AVERROR(ENOMEM)));
  // The header's size is checked before the decoder allocates the picture.
  context->max_pixels = media::kDecoderPixelLimit;
  if (int ret = avcodec_open2(context.get(), codec, nullptr); ret < 0) return err(media::av_error_text(ret));
  if (int ret = av_new_packet(packet.get(), static_cast<int>(data.size())); ret < 0)
    return err(media::av_error_text(ret));
  std::memcpy(packet->data, data.data(), data.size());
  if (int ret = avcodec_send_packet(context.get(), packet.get()); ret < 0) return err(media::av_error_text(ret));
  avcodec_send_packet(context.get(), nullptr);
  if (int ret = avcodec_receive_frame(context.get(), frame.get()); ret < 0) return err(media::av_error_text(ret));
  return frame;
}

struct PackedLayout {
  ColorType type;
  AVPixelFormat format;  // the same samples as FFmpeg lays them out, in native byte order
};

// The grey and colour maps come out as their binary forms' reader (stb) gives them.
PackedLayout packed_layout(FfmpegStill still, AVPixelFormat decoded) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(decoded);
  if (!descriptor) return {ColorType::Rgb8, AV_PIX_FMT_RGB24};
  if (still == FfmpegStill::Pgm || still == FfmpegStill::Ppm) {
    const bool wide = descriptor->comp[0].depth > 8;
    if (descriptor->nb_components == 1)
      return wide ? PackedLayout{ColorType::L16, AV_PIX_FMT_GRAY16} : PackedLayout{ColorType::L8, AV_PIX_FMT_GRAY8};
    return wide ? PackedLayout{ColorType::Rgb16, AV_PIX_FMT_RGB48} : PackedLayout{ColorType::Rgb8, AV_PIX_FMT_RGB24};
  }
  if (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) return {ColorType::Rgba8, AV_PIX_FMT_RGBA};
  return {ColorType::Rgb8, AV_PIX_FMT_RGB24};
}

}  // namespace

Result<Picture> decode_ffmpeg_still(Data data, FfmpegStill format) {
  NOLU_TRY(media::ffmpeg_init_once());
  NOLU_ASSIGN_OR_RETURN(media::FramePtr frame, decode_one_frame(data, format));
  const PackedLayout layout = packed_layout(format, static_cast<AVPixelFormat>(frame->format));
  NOLU_TRY(media::check_decoded_size(static_cast<std::uint32_t>(frame->width),
                                     static_cast<std::uint32_t>(frame->height),
                                     static_cast<std::uint32_t>(bytes_per_pixel(layout.type))));
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(frame->width, frame->height, layout.type));
  auto shape = media::picture_scaler_shape(frame.get(), frame->width, frame->height, layout.format);
  if (!shape.ok()) return err(shape.error());
  media::SwsPtr scaler = media::make_scaler(*shape);
  media::FramePtr packed = media::make_frame();
  if (!scaler || !packed) return err(media::av_error_text(AVERROR(EINVAL)));
  // swscale writes whole blocks past a row's end, so it fills a padded frame first.
  NOLU_TRY(media::scale_picture(scaler.get(), *shape, frame.get(), packed.get()));
  for (std::uint32_t y = 0; y < picture.height; ++y)
    std::memcpy(picture.row(y), packed->data[0] + static_cast<std::ptrdiff_t>(y) * packed->linesize[0],
                picture.row_bytes());
  return picture;
}

}  // namespace nolu::imaging::codec
