/*
 * Builds the media card of a file: its probe details and, where one can be made, a thumbnail.
 * Images go to probe_media_details and the provider's image callback. Any other file is opened
 * once, and the same input serves first for the details and then for the thumbnail: the first
 * picture is decoded, converted to RGB24 at its own size and handed to the provider's render
 * callback. decode_video_thumbnail_frame does the thumbnail part alone, with the caller's size,
 * fit mode and cache key. An empty optional stands for "no thumbnail", apart from an error.
 */
#include "media/media_card.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "ipc/record.h"
#include "media/ffmpeg_error.h"
#include "media/ffmpeg_loader.h"
#include "media/media_details.h"
#include "media/media_io.h"
#include "media/media_kind.h"
#include "media/media_probe.h"
#include "media/packet_reader.h"

namespace nolu::media {
namespace {

constexpr std::string_view kThumbnailLogTarget = "nolu_lib::services::media_tools::thumbnail";

using ThumbnailOutcome = Result<std::optional<ipc::ThumbnailResult>>;

Result<InputFormatPtr> open_for_pictures(const std::string& path) {
  NOLU_TRY(ffmpeg_init_once());
  auto input = open_media_input(path);
  if (!input.ok()) return err("无法打开输入文件: " + input.error().description);
  return std::move(*input);
}

// AV_NOPTS_VALUE is the smallest 64-bit integer; "None" keeps that number out of the log.
std::string timestamp_text(std::int64_t ts) { return ts == AV_NOPTS_VALUE ? "None" : std::to_string(ts); }

void log_refused_packet(const std::string& path, const VideoDecoder& decoder, const AVPacket* packet, int ret) {
  const AVCodecContext* c = decoder.context.get();
  const AVStream* s = decoder.stream;
  // Null for AV_PIX_FMT_NONE, which a decoder can still have before its first picture; the log
  // then says "none".
  const char* format = av_get_pix_fmt_name(c->pix_fmt);
  log::error(kThumbnailLogTarget,
             "[THUMBNAIL] send_packet failed path={} stream_index={} codec_id={} codec_name={} stream_tb={}/{} "
             "decoder_tb={}/{} packet_pts={} packet_dts={} packet_size={} decoder_size={}x{} decoder_format={} err={}",
             path, decoder.stream_index, static_cast<int>(s->codecpar->codec_id),
             avcodec_get_name(s->codecpar->codec_id), s->time_base.num, s->time_base.den, c->time_base.num,
             c->time_base.den, timestamp_text(packet->pts), timestamp_text(packet->dts), packet->size, c->width,
             c->height, format ? format : "none", av_error_text(ret));
}

// Sends packets of the decoder's stream until one picture comes out. Returns the picture,
// an empty pointer at the end of input, or the "Send packet failed" text.
Result<FramePtr> first_decoded_picture(AVFormatContext* input, const VideoDecoder& decoder, const std::string& path,
                                       bool log_failures) {
  PacketPtr packet = make_packet();
  if (!packet) return err("Send packet failed: " + av_error_text(AVERROR(ENOMEM)));
  PacketReader reader(input);
  while (reader.next(packet.get()) == PacketReader::Status::Packet) {
    if (packet->stream_index != decoder.stream_index) continue;
    // The first refused packet of the stream ends the search with an error, and later ones are not
    // tried. log_failures decides only whether it is also logged.
    if (int ret = avcodec_send_packet(decoder.context.get(), packet.get()); ret < 0) {
      if (log_failures) log_refused_packet(path, decoder, packet.get(), ret);
      return err("Send packet failed: " + av_error_text(ret));
    }
    FramePtr frame = make_frame();
    // A negative result, such as EAGAIN from a decoder that needs more input before its first
    // picture, moves on to the next packet.
    if (frame && avcodec_receive_frame(decoder.context.get(), frame.get()) >= 0) return frame;
  }
  return FramePtr{};
}

// The first picture of the best video stream, rendered by the provider.
ThumbnailOutcome render_first_picture(AVFormatContext* input, const std::string& path, ThumbnailRequest request,
                                      const ThumbnailProvider& thumbnails, bool log_failures) {
  const int stream_index = best_video_stream(input);
  if (stream_index < 0) return std::optional<ipc::ThumbnailResult>{};
  auto decoder = open_video_decoder(input, stream_index);
  if (!decoder.ok()) {
    const auto& e = decoder.error();
    return err((e.step == DecoderOpenError::Step::Context ? "Decoder context failed: " : "Decoder failed: ") +
               e.description);
  }
  const AVCodecContext* context = decoder->context.get();
  // The request gets at least 1x1, while shape below keeps the decoder's own values. A context of
  // 0x0 thus asks for 1x1 but gets no scaler, and the result is an empty optional.
  request.source_width = static_cast<std::uint32_t>(std::max(context->width, 1));
  request.source_height = static_cast<std::uint32_t>(std::max(context->height, 1));
  // Source and target size are the same, so only the pixel format changes here; fitting the
  // picture to the requested size is left to the provider, which gets the request.
  ScalerShape shape{context->width, context->height, context->pix_fmt,
                    context->width, context->height, AV_PIX_FMT_RGB24};
  SwsPtr scaler;
  if (context->width > 0 && context->height > 0) scaler = make_scaler(shape);

  NOLU_ASSIGN_OR_RETURN(FramePtr picture, first_decoded_picture(input, *decoder, path, log_failures));
  // Tested after the decoding, so a refused packet is reported as an error even when there is no
  // scaler or no render callback.
  if (!picture || !scaler || !thumbnails.render) return std::optional<ipc::ThumbnailResult>{};
  FramePtr rgb = make_frame();
  if (!rgb) return err("Scaling failed: " + av_error_text(AVERROR(ENOMEM)));
  if (auto scaled = scale_picture(scaler.get(), shape, picture.get(), rgb.get()); !scaled.ok())
    return err("Scaling failed: " + scaled.error());
  NOLU_ASSIGN_OR_RETURN(auto result, thumbnails.render(frame_to_rgb_image(rgb.get()), request));
  return std::optional<ipc::ThumbnailResult>{std::move(result)};
}

Result<ipc::MediaCard> image_card(const std::string& path, const std::optional<ipc::ThumbnailOptions>& options,
                                  const ThumbnailProvider& thumbnails) {
  ipc::MediaCard card;
  // Each step returns early on failure: without details there is no card, and a failing thumbnail
  // callback loses the details already read.
  NOLU_ASSIGN_OR_RETURN(card.probe, probe_media_details(path));
  if (thumbnails.image_thumbnail) {
    NOLU_ASSIGN_OR_RETURN(card.thumbnail, thumbnails.image_thumbnail(path, options));
  }
  return card;
}

}  // namespace

std::string thumbnail_fit_mode(const std::optional<ipc::ThumbnailOptions>& options) {
  // The given mode is lowercased but not checked against a list: "Cover" becomes "cover", and an
  // unknown word passes through.
  if (options && options->fit_mode) return text::ascii_lower(*options->fit_mode);
  return "contain";
}

Result<ipc::MediaCard> probe_media_card(const std::string& path, const std::optional<ipc::ThumbnailOptions>& options,
                                        const ThumbnailProvider& thumbnails) {
  if (media_kind_of_path(path) == MediaKind::Image) return image_card(path, options, thumbnails);
  NOLU_ASSIGN_OR_RETURN(auto input, open_for_pictures(path));
  ipc::MediaCard card;
  // Has to come before render_first_picture, which reads packets and so moves the shared input
  // forward.
  card.probe = av_probe_details(collect_media_details(path, input.get()));
  ThumbnailRequest request;
  if (options) {
    request.width = options->width;
    request.height = options->height;
  }
  request.fit_mode = thumbnail_fit_mode(options);
  // Needs the width, height and fit mode set above. As the mode is already lowercased, "Cover" and
  // "cover" give the callback the same arguments.
  if (thumbnails.cache_key) request.cache_key = thumbnails.cache_key(path, request.width, request.height, request.fit_mode);
  NOLU_ASSIGN_OR_RETURN(card.thumbnail, render_first_picture(input.get(), path, std::move(request), thumbnails, false));
  return card;
}

Result<std::optional<ipc::ThumbnailResult>> decode_video_thumbnail_frame(
    const std::string& path, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
    const std::string& fit_mode, const std::string& cache_key, const ThumbnailProvider& thumbnails) {
  NOLU_ASSIGN_OR_RETURN(auto input, open_for_pictures(path));
  ThumbnailRequest request;
  request.width = width;
  request.height = height;
  // Taken as it comes: the lowercasing and the "contain" default of thumbnail_fit_mode are not
  // applied on this path.
  request.fit_mode = fit_mode;
  request.cache_key = cache_key;
  return render_first_picture(input.get(), path, std::move(request), thumbnails, true);
}

std::string write_media_card(const ipc::MediaCard& card) { return ipc::write_text(card); }
std::string write_media_probe(const ipc::MediaProbe& probe) { return ipc::write_text(probe); }

}  // namespace nolu::media
