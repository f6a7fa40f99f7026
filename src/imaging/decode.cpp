#include "imaging/decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imaging/codecs.h"
#include "imaging/picture_ops.h"
#include "media/exif_orientation.h"
#include "media/ffmpeg_error.h"
#include "media/ffmpeg_handles.h"
#include "media/ffmpeg_loader.h"
#include "media/image_pixels.h"
#include "media/media_io.h"
#include "media/video_decoding.h"
#include "media/media_kind.h"

namespace nolu::imaging {
namespace {

std::string system_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path) {
  // The one opening of user files: a FIFO or a device never holds the task in open() or read().
  auto opened = media::open_user_file_for_reading(path);
  if (!opened.ok()) {
    const media::OpenError& refusal = opened.error();
    if (refusal.description == media::kNotRegularFileText) return err(refusal.description);
    return err(system_error(AVUNERROR(refusal.code)));
  }
  const int fd = ::fileno(opened->get());
  struct stat info {};
  if (::fstat(fd, &info) != 0) return err(system_error(errno));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(system_error(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

namespace {

Result<media::FramePtr> decode_one_bmp_picture(std::span<const std::uint8_t> data) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_BMP);
  if (!codec) return err("no BMP decoder in this FFmpeg build");
  media::CodecContextPtr context = media::make_codec_context(codec);
  media::PacketPtr packet = media::make_packet();
  media::FramePtr frame = media::make_frame();
  if (!context || !packet || !frame || data.size() > INT32_MAX) return err(media::av_error_text(AVERROR(ENOMEM)));
  // The header's size is checked before the decoder allocates the picture.
  context->max_pixels = static_cast<std::int64_t>(media::kDecodedPictureLimit / 4);
  if (int ret = avcodec_open2(context.get(), codec, nullptr); ret < 0) return err(media::av_error_text(ret));
  if (int ret = av_new_packet(packet.get(), static_cast<int>(data.size())); ret < 0)
    return err(media::av_error_text(ret));
  std::memcpy(packet->data, data.data(), data.size());
  if (int ret = avcodec_send_packet(context.get(), packet.get()); ret < 0) return err(media::av_error_text(ret));
  avcodec_send_packet(context.get(), nullptr);
  if (int ret = avcodec_receive_frame(context.get(), frame.get()); ret < 0) return err(media::av_error_text(ret));
  return frame;
}

bool has_alpha_channel(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// BMP files stb_image does not read (run-length coded 4- and 8-bit pictures) through
// FFmpeg's own BMP decoder, which takes the whole file as one packet: Rgb8, or Rgba8 for a
// layout with alpha.
Result<Picture> decode_bmp_ffmpeg(std::span<const std::uint8_t> data) {
  NOLU_TRY(media::ffmpeg_init_once());
  NOLU_ASSIGN_OR_RETURN(media::FramePtr frame, decode_one_bmp_picture(data));
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const bool alpha = has_alpha_channel(format);
  NOLU_TRY(media::check_decoded_size(static_cast<std::uint32_t>(frame->width),
                                     static_cast<std::uint32_t>(frame->height), alpha ? 4 : 3));
  NOLU_ASSIGN_OR_RETURN(auto picture,
                        make_picture(frame->width, frame->height, alpha ? ColorType::Rgba8 : ColorType::Rgb8));
  auto shape =
      media::picture_scaler_shape(frame.get(), frame->width, frame->height, alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24);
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

// stb reads most BMP files; FFmpeg's decoder takes the rest (run-length coded pictures).
Result<Picture> decode_bmp(std::span<const std::uint8_t> data) {
  auto picture = codec::decode_stb(data, codec::StbFormat::Bmp);
  if (picture.ok()) return picture;
  auto by_ffmpeg = decode_bmp_ffmpeg(data);
  if (by_ffmpeg.ok()) return by_ffmpeg;
  return picture;
}

}  // namespace

Result<Picture> decode_picture(std::span<const std::uint8_t> data, ImageFormat format) {
  using codec::StbFormat;
  switch (format) {
    case ImageFormat::Png: return codec::decode_png(data);
    case ImageFormat::Jpeg: return codec::decode_jpeg(data);
    case ImageFormat::Gif: return codec::decode_gif(data);
    case ImageFormat::WebP: return codec::decode_webp(data);
    case ImageFormat::Tiff: return codec::decode_tiff(data);
    case ImageFormat::Bmp: return decode_bmp(data);
    case ImageFormat::Tga: return codec::decode_stb(data, StbFormat::Tga);
    case ImageFormat::Pnm: return codec::decode_stb(data, StbFormat::Pnm);
    case ImageFormat::Hdr: return codec::decode_stb(data, StbFormat::Hdr);
    case ImageFormat::Ico: return codec::decode_ico(data);
    case ImageFormat::Qoi: return codec::decode_qoi(data);
    case ImageFormat::Farbfeld: return codec::decode_farbfeld(data);
    case ImageFormat::Dds: return codec::decode_dds(data);
    case ImageFormat::OpenExr: return codec::decode_openexr(data);
    case ImageFormat::Avif: break;
  }
  return err("The image format " + std::string(image_format_name(format)) + " is not supported");
}

namespace {

bool applies_exif_turn(ImageFormat format) {
  return format == ImageFormat::Jpeg || format == ImageFormat::Png || format == ImageFormat::WebP;
}

}  // namespace

Result<Picture> decode_file_by_extension(const std::string& path) {
  const auto format = image_format_from_extension(path);
  if (!format) {
    const auto ext = media::file_extension(path);
    return err(ext.empty() ? std::string("The image format could not be determined")
                           : "The file extension ." + std::string(ext) + " was not recognized as an image format");
  }
  NOLU_ASSIGN_OR_RETURN(auto bytes, read_file_bytes(path));
  NOLU_ASSIGN_OR_RETURN(auto picture, decode_picture(bytes, *format));
  // Cameras store the sensor's rows and name the turn in EXIF; every road shows the
  // picture upright, so the turn is applied here, for the formats whose decoders ignore it.
  if (applies_exif_turn(*format))
    picture = apply_exif_orientation(std::move(picture), media::exif_orientation_of_file(path));
  return picture;
}

bool decoding_swaps_sides(const std::string& path) {
  const auto format = image_format_from_extension(path);
  if (!format || !applies_exif_turn(*format)) return false;
  const int orientation = media::exif_orientation_of_file(path);
  return orientation >= 5 && orientation <= 8;
}

}  // namespace nolu::imaging
