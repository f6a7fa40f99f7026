#include "imaging/cover_frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/failure_texts.h"
#include "imaging/resize.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/decode/packet_reader.h"
#include "media/decode/display_rotation.h"
#include "media/decode/video_decoding.h"
#include "job/media_open.h"

namespace nolu::imaging {

PictureSize contain_thumbnail_size(std::uint32_t sw, std::uint32_t sh, std::optional<std::uint32_t> width,
                                   std::optional<std::uint32_t> height) {
  const double w = std::max<std::uint32_t>(sw, 1), h = std::max<std::uint32_t>(sh, 1);
  std::uint32_t tw = sw, th = sh;
  if (width && height) tw = *width, th = *height;
  else if (width) tw = *width, th = round_to_u32(*width * h / w);
  else if (height) tw = round_to_u32(*height * w / h), th = *height;
  tw = std::max<std::uint32_t>(tw, 1), th = std::max<std::uint32_t>(th, 1);
  if (tw > 1280 || th > 720) {
    const double s = std::min(1280.0 / tw, 720.0 / th);
    tw = std::max<std::uint32_t>(1, round_to_u32(tw * s));
    th = std::max<std::uint32_t>(1, round_to_u32(th * s));
  }
  return {tw, th};
}

namespace {

// swscale's vector code writes whole blocks past the end of a row, so it scales into a
// frame with padded rows and the rows are copied into the tight picture after.
Result<Picture> frame_to_rgb(const AVFrame* frame) {
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(frame->width, frame->height, ColorType::Rgb8));
  auto shape = media::picture_scaler_shape(frame, frame->width, frame->height, AV_PIX_FMT_RGB24);
  if (!shape.ok()) return err("Scaling failed: " + shape.error());
  media::SwsPtr scaler = media::make_scaler(*shape);
  if (!scaler) return err("Scaling failed: " + media::av_error_text(AVERROR(EINVAL)));
  media::FramePtr rgb = media::make_frame();
  if (!rgb) return err("Scaling failed: " + media::av_error_text(AVERROR(ENOMEM)));
  if (auto scaled = media::scale_picture(scaler.get(), *shape, frame, rgb.get()); !scaled.ok())
    return err("Scaling failed: " + scaled.error());
  for (std::uint32_t y = 0; y < picture.height; ++y)
    std::memcpy(picture.row(y), rgb->data[0] + static_cast<std::ptrdiff_t>(y) * rgb->linesize[0], picture.row_bytes());
  return picture;
}

// The decoder's first picture: from the packets of `stream`, then, at the end of the file,
// from what the decoder still holds (a one-picture video gives its picture only there).
Result<media::FramePtr> first_decoded_picture(AVFormatContext* input, int stream, AVCodecContext* decoder) {
  auto packet = media::make_packet();
  auto frame = media::make_frame();
  if (!packet || !frame) return err("Send packet failed: " + media::av_error_text(AVERROR(ENOMEM)));
  media::PacketReader reader(input);
  while (reader.next(packet.get()) == media::PacketReader::Status::Packet) {
    if (packet->stream_index != stream) continue;
    if (int ret = avcodec_send_packet(decoder, packet.get()); ret < 0) {
      if (ret == AVERROR_INVALIDDATA) continue;  // a damaged packet: the next picture will do
      return err("Send packet failed: " + media::av_error_text(ret));
    }
    if (avcodec_receive_frame(decoder, frame.get()) >= 0) return frame;
  }
  if (avcodec_send_packet(decoder, nullptr) < 0) return media::FramePtr();
  if (avcodec_receive_frame(decoder, frame.get()) >= 0) return frame;
  return media::FramePtr();
}

// The cover's decode at its most: the decoder's pictures, the padded RGB frame the scaler
// writes with the tight picture copied out of it (or the turned one, once the frame is
// gone), and the sized picture.
std::uint64_t cover_decode_bytes(const AVCodecContext* decoder, PictureSize sized) {
  const std::uint64_t rgb = std::uint64_t{static_cast<std::uint32_t>(decoder->width)} *
                            static_cast<std::uint32_t>(decoder->height) * bytes_per_pixel(ColorType::Rgb8);
  const std::uint64_t decoded = media::decoded_picture_bytes(decoder->pix_fmt, decoder->width, decoder->height) *
                                media::decoder_pictures_held(decoder->codec_id);
  return decoded + 2 * rgb + std::uint64_t{sized.width} * sized.height * bytes_per_pixel(ColorType::Rgb8);
}

}  // namespace

job::JobResult<std::optional<Picture>> first_video_frame(const std::string& path, std::optional<std::uint32_t> width,
                                                         std::optional<std::uint32_t> height,
                                                         const job::JobEvents& events, MemoryBudget& memory) {
  NOLU_TRY(media::ffmpeg_init_once());
  // The stream probe's pictures are the job's first ask, given back once it is read.
  NOLU_ASSIGN_OR_RETURN(
      auto input, job::open_job_input(path, events, failure_text::kInputNotOpened, job_picture_memory(memory, events)));
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return std::optional<Picture>();
  auto opened = media::open_stream_decoder(input->streams[stream], media::DecoderOptions{});
  if (!opened.ok()) {
    const media::DecoderOpenError& e = opened.error();
    return err((e.step == media::DecoderOpenError::Step::Context ? "Decoder context failed: " : "Decoder failed: ") +
               e.text);
  }
  media::CodecContextPtr decoder = std::move(opened).value();
  if (decoder->width <= 0 || decoder->height <= 0) return std::optional<Picture>();
  const PictureSize stored{static_cast<std::uint32_t>(decoder->width), static_cast<std::uint32_t>(decoder->height)};
  NOLU_ASSIGN_OR_RETURN(
      auto lease,
      memory.take(cover_decode_bytes(decoder.get(), contain_thumbnail_size(stored.width, stored.height, width, height)),
                  stored, events));
  NOLU_ASSIGN_OR_RETURN(media::FramePtr frame, first_decoded_picture(input.get(), stream, decoder.get()));
  if (frame) {
    NOLU_ASSIGN_OR_RETURN(auto picture, frame_to_rgb(frame.get()));
    media::turn_packed_upright(picture.bytes, picture.width, picture.height, 3,
                               media::stream_display_turn(input->streams[stream]));
    const PictureSize size = contain_thumbnail_size(picture.width, picture.height, width, height);
    NOLU_ASSIGN_OR_RETURN(auto sized, resize_picture(picture, size.width, size.height, ResizeFilter::Lanczos3));
    return std::optional<Picture>(std::move(sized));
  }
  if (events.is_cancelled()) return job::cancelled_error();
  return std::optional<Picture>();
}

}  // namespace nolu::imaging
