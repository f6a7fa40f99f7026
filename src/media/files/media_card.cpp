#include "media/files/media_card.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/log.h"
#include "base/text.h"
#include "ipc/record.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/log_targets.h"
#include "media/picture/image_info.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "media/files/media_kind.h"
#include "media/files/media_probe.h"
#include "media/decode/display_rotation.h"
#include "media/files/poster_frame.h"
#include "media/decode/packet_reader.h"

namespace nolu::media {
namespace {

using ThumbnailOutcome = Result<std::optional<ipc::ThumbnailResult>>;

// FFmpeg's BMP, TGA and PNM decoders leave black what a cut file lacks and report success,
// so such a picture is refused from its bytes before FFmpeg decodes any of it. A file that
// cannot be read, or whose header promises too much, is the open's to refuse in its words.
Status refuse_cut_picture(const std::string& path) {
  auto file = open_user_file_for_reading(path);
  if (!file.ok() || !check_picture_header(file->get(), path).ok()) return {};
  if (Status whole = check_picture_data(file->get(), path); !whole.ok())
    return err(std::string(kImageDecodeFailedText) + whole.error());
  return {};
}

// The stream probe's pictures are the card's first ask, given back before its poster's.
Result<InputFormatPtr> open_for_pictures(const std::string& path, const PictureMemory& memory) {
  NOLU_TRY(ffmpeg_init_once());
  NOLU_TRY(refuse_cut_picture(path));
  auto input = open_media_input(path, OpenInterrupt::probing(), memory);
  if (!input.ok()) return err(failure_text::kInputNotOpened + input.error().text);
  return std::move(*input);
}

std::string timestamp_text(std::int64_t ts) { return ts == AV_NOPTS_VALUE ? "None" : std::to_string(ts); }

void log_refused_packet(const std::string& path, const VideoDecoder& decoder, const AVPacket* packet, int ret) {
  const AVCodecContext* c = decoder.context.get();
  const AVStream* s = decoder.stream;
  const char* format = av_get_pix_fmt_name(c->pix_fmt);
  log::error(kThumbnailLogTarget,
             "[THUMBNAIL] send_packet failed path={} stream_index={} codec_id={} codec_name={} stream_tb={}/{} "
             "decoder_tb={}/{} packet_pts={} packet_dts={} packet_size={} decoder_size={}x{} decoder_format={} err={}",
             path, decoder.stream_index, static_cast<int>(s->codecpar->codec_id),
             avcodec_get_name(s->codecpar->codec_id), s->time_base.num, s->time_base.den, c->time_base.num,
             c->time_base.den, timestamp_text(packet->pts), timestamp_text(packet->dts), packet->size, c->width,
             c->height, format ? format : "none", av_error_text(ret));
}

// A refused packet is damaged or undecodable in this build, whatever code the decoder
// gives (the PNG decoder reports a broken zlib stream as AVERROR_EXTERNAL): the picture
// is left to later packets, or to none, so a bad cover does not cost the card its probe.
// Only running out of memory says nothing about the file.
bool is_fatal_refusal(int ret) { return ret == AVERROR(ENOMEM); }

// Hands every picture the decoder has ready to the picker; true once it chose one.
bool offer_ready_pictures(AVCodecContext* decoder, PosterFramePicker& picker) {
  for (;;) {
    FramePtr frame = make_frame();
    if (!frame || avcodec_receive_frame(decoder, frame.get()) < 0) return false;
    if (picker.offer(std::move(frame))) return true;
  }
}

// The picture that stands for the video (see PosterFramePicker), the decoder drained at
// the end of input so that short or cut-off files still give one. A refused packet is
// passed over with a Warn; only a lack of memory fails with "Send packet failed".
Result<FramePtr> poster_picture(AVFormatContext* input, const VideoDecoder& decoder, const std::string& path,
                                bool log_failures) {
  PacketPtr packet = make_packet();
  if (!packet) return err("Send packet failed: " + av_error_text(AVERROR(ENOMEM)));
  const double duration = input->duration == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(input->duration) / AV_TIME_BASE;
  PosterFramePicker picker(decoder.stream->time_base, decoder.stream->start_time, poster_search_seconds(duration));
  AVCodecContext* context = decoder.context.get();
  PacketReader reader(input);
  while (reader.next(packet.get()) == PacketReader::Status::Packet) {
    if (packet->stream_index != decoder.stream_index) continue;
    if (int ret = avcodec_send_packet(context, packet.get()); ret < 0) {
      if (is_fatal_refusal(ret)) {
        if (log_failures) log_refused_packet(path, decoder, packet.get(), ret);
        return err("Send packet failed: " + av_error_text(ret));
      }
      log::warn(kThumbnailLogTarget, "[THUMBNAIL] damaged packet skipped path={} stream_index={} packet_pts={} err={}",
                path, decoder.stream_index, timestamp_text(packet->pts), av_error_text(ret));
      continue;
    }
    if (offer_ready_pictures(context, picker)) return picker.take();
  }
  if (avcodec_send_packet(context, nullptr) >= 0) offer_ready_pictures(context, picker);
  return picker.take();
}

// Pictures with an alpha channel are laid onto white: a transparent logo on black reads
// as a black square.
Result<RgbImage> picture_on_white(const AVFrame* picture) {
  NOLU_ASSIGN_OR_RETURN(FramePtr rgba, picture_in_format(picture, AV_PIX_FMT_RGBA));
  RgbImage image;
  image.width = static_cast<std::uint32_t>(rgba->width);
  image.height = static_cast<std::uint32_t>(rgba->height);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = rgba->data[0] + static_cast<std::size_t>(y) * rgba->linesize[0];
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const unsigned alpha = row[4 * x + 3];
      for (int c = 0; c < 3; ++c)
        out[3 * x + c] = static_cast<std::uint8_t>((row[4 * x + c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
  return image;
}

Result<RgbImage> picture_to_rgb(const AVFrame* picture) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
  if (desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA)) return picture_on_white(picture);
  return picture_as_rgb24(picture);
}

// What a poster's decode holds at most, roughly: the decoder's pictures (the references a
// stream keeps and the one chosen; one for a still picture's codec) and the RGBA and RGB
// conversions of the chosen one.
std::uint64_t poster_decode_bytes(const AVCodecContext* decoder) {
  const std::uint64_t width = static_cast<std::uint64_t>(std::max(decoder->width, 1));
  const std::uint64_t height = static_cast<std::uint64_t>(std::max(decoder->height, 1));
  return decoded_picture_bytes(decoder->pix_fmt, decoder->width, decoder->height) *
             decoder_pictures_held(decoder->codec_id) +
         width * height * (4 + 3);
}

// The picture that stands for the best video stream, upright, rendered by the provider.
ThumbnailOutcome render_first_picture(AVFormatContext* input, const std::string& path, ThumbnailRequest request,
                                      const ThumbnailProvider& thumbnails, bool log_failures) {
  const int stream_index = best_video_stream(input);
  if (stream_index < 0) return std::optional<ipc::ThumbnailResult>{};
  auto decoder = open_video_decoder(input, stream_index);
  if (!decoder.ok()) {
    const auto& e = decoder.error();
    return err((e.step == DecoderOpenError::Step::Context ? "Decoder context failed: " : "Decoder failed: ") + e.text);
  }
  std::shared_ptr<void> memory;
  if (thumbnails.reserve) {
    const AVCodecContext* context = decoder->context.get();
    NOLU_ASSIGN_OR_RETURN(memory,
                          thumbnails.reserve(poster_decode_bytes(context), static_cast<std::uint32_t>(context->width),
                                             static_cast<std::uint32_t>(context->height)));
  }
  NOLU_ASSIGN_OR_RETURN(FramePtr picture, poster_picture(input, *decoder, path, log_failures));
  if (!picture || !thumbnails.render) return std::optional<ipc::ThumbnailResult>{};
  NOLU_ASSIGN_OR_RETURN(RgbImage image, picture_to_rgb(picture.get()));
  turn_packed_upright(image.pixels, image.width, image.height, 3, stream_display_turn(decoder->stream));
  request.source_width = std::max<std::uint32_t>(image.width, 1);
  request.source_height = std::max<std::uint32_t>(image.height, 1);
  NOLU_ASSIGN_OR_RETURN(auto result, thumbnails.render(image, request));
  return std::optional<ipc::ThumbnailResult>{std::move(result)};
}

Result<ipc::MediaCard> image_card(const std::string& path, const std::optional<ipc::ThumbnailOptions>& options,
                                  const ThumbnailProvider& thumbnails) {
  // The probe and the thumbnail read the one file opened first.
  files::InputHold held_inputs;
  ipc::MediaCard card;
  const std::unique_ptr<JpegRowSink> rows =
      thumbnails.image_thumbnail && thumbnails.image_rows ? thumbnails.image_rows(path, options) : nullptr;
  // The probe's memory goes back before the thumbnail asks for its own (a card holds one
  // ask at a time), and a thumbnail made from what the probe handed its rows asks for none.
  NOLU_ASSIGN_OR_RETURN(card.probe, probe_media_details_sharing_rows(path, rows.get(), thumbnails.reserve));
  if (thumbnails.image_thumbnail) {
    NOLU_ASSIGN_OR_RETURN(card.thumbnail, thumbnails.image_thumbnail(path, options, rows.get()));
  }
  return card;
}

}  // namespace

std::string thumbnail_fit_mode(const std::optional<ipc::ThumbnailOptions>& options) {
  if (options && options->fit_mode) return text::ascii_lower(*options->fit_mode);
  return "contain";
}

Result<ipc::MediaCard> probe_media_card(const std::string& path, const std::optional<ipc::ThumbnailOptions>& options,
                                        const ThumbnailProvider& thumbnails) {
  if (media_kind_of_path(path) == MediaKind::Image) return image_card(path, options, thumbnails);
  NOLU_ASSIGN_OR_RETURN(auto input, open_for_pictures(path, thumbnails.reserve));
  ipc::MediaCard card;
  card.probe = av_probe_details(collect_media_details(path, input.get()));
  ThumbnailRequest request;
  if (options) {
    request.width = options->width;
    request.height = options->height;
  }
  request.fit_mode = thumbnail_fit_mode(options);
  if (thumbnails.cache_key)
    request.cache_key = thumbnails.cache_key(path, request.width, request.height, request.fit_mode);
  NOLU_ASSIGN_OR_RETURN(card.thumbnail, render_first_picture(input.get(), path, std::move(request), thumbnails, false));
  return card;
}

Result<std::optional<ipc::ThumbnailResult>> decode_video_thumbnail_frame(
    const std::string& path, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
    const std::string& fit_mode, const std::string& cache_key, const ThumbnailProvider& thumbnails) {
  NOLU_ASSIGN_OR_RETURN(auto input, open_for_pictures(path, thumbnails.reserve));
  ThumbnailRequest request;
  request.width = width;
  request.height = height;
  request.fit_mode = fit_mode;
  request.cache_key = cache_key;
  return render_first_picture(input.get(), path, std::move(request), thumbnails, true);
}

std::string write_media_card(const ipc::MediaCard& card) { return ipc::write_text(card); }
std::string write_media_probe(const ipc::MediaProbe& probe) { return ipc::write_text(probe); }

}  // namespace nolu::media
