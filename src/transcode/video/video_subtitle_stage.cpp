/*
 * Carries a conversion's subtitle streams into the output, either by shifting and writing their
 * packets as they are or by decoding them and encoding them again as text. set_up settles the road
 * of a stream once and records it in a SubtitleStream, where a decoder being present means the
 * stream is encoded again. write then routes packets by input index, and flush drains decoders
 * that hold subtitles back. Between decoder and encoder times are in microseconds; the output
 * stream's clock comes in with write and flush.
 */
#include "transcode/video/video_subtitle_stage.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/log.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/encode/output_sink.h"
#include "media/decode/stream_decoder.h"
#include "transcode/video/video_copy_stage.h"
#include "transcode/log_targets.h"
#include "transcode/start_offset.h"
#include "transcode/video/video_frame_stage.h"
#include "transcode/video/video_stream.h"

namespace nolu::transcode {
namespace {

using media::av_error_text;

// FFmpeg's own bound for one encoded subtitle.
constexpr int kMostEncodedBytes = 1024 * 1024;

// Frees what the decoder allocated however decode returns. It holds a reference, so it must be
// declared after the AVSubtitle it releases.
struct SubtitleFree {
  AVSubtitle& subtitle;
  ~SubtitleFree() { avsubtitle_free(&subtitle); }
};

enum class Road { LeftOut, Copy, Encode };

// The defaults mean left out, so an empty plan needs no further fields. encode_to has a meaning
// for Road::Encode only.
struct SubtitlePlan {
  Road road = Road::LeftOut;
  AVCodecID encode_to = AV_CODEC_ID_NONE;
};

// A codec FFmpeg has no descriptor for counts as not text, so plan_subtitle never tries to encode
// it again.
bool is_text(AVCodecID codec) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(codec);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

// The text subtitle codec a container is given when it cannot copy a stream; none for
// the containers that hold no subtitles here.
AVCodecID container_text_codec(const AVOutputFormat* container) {
  const std::string_view name = container->name;
  if (name == "matroska") return AV_CODEC_ID_ASS;
  if (name == "webm") return AV_CODEC_ID_WEBVTT;
  if (name == "mp4" || name == "mov" || name == "3gp") return AV_CODEC_ID_MOV_TEXT;
  return AV_CODEC_ID_NONE;
}

// The order matters: copying is tried before encoding, so a stream the container takes keeps its
// form. For SubRip into mp4 the text codec is mov_text, the source differs but is text, so it is
// encoded; a bitmap such as PGS fails is_text and is left out.
SubtitlePlan plan_subtitle(const AVOutputFormat* container, AVCodecID source) {
  const AVCodecID text = container_text_codec(container);
  if (text == AV_CODEC_ID_NONE) return {};
  // The query may also answer 0 or a negative error for "unknown", so only an exact 1 counts as a
  // yes.
  if (std::string_view(container->name) == "matroska" &&
      avformat_query_codec(container, source, FF_COMPLIANCE_NORMAL) == 1)
    return {Road::Copy};
  if (source == text) return {Road::Copy};
  if (!is_text(source)) return {};
  return {Road::Encode, text};
}

void warn_left_out(std::size_t index, AVCodecID codec, std::string_view format) {
  log::warn(kConvertVideoLogTarget, "subtitle stream {} ({}) left out: {} cannot hold it", index,
            avcodec_get_name(codec), format);
}

// The decoder of the source and the encoder of the container's text codec, which takes
// the decoder's styles (the ASS header every text decoder writes). Times go in and out
// in microseconds.
Status open_recoding(SubtitleStream& s, const AVStream* source, AVCodecID to) {
  // The decoder is told the stream's packet clock because libavcodec needs it to turn a packet's
  // stamp into the microseconds of AVSubtitle.pts.
  auto decoder = media::open_stream_decoder(
      source, {.media_type = AVMEDIA_TYPE_SUBTITLE, .stream_packet_time_base = true, .thread_count = 1});
  if (!decoder.ok()) return err(decoder.error().text);
  s.decoder = std::move(decoder).value();
  const AVCodec* codec = avcodec_find_encoder(to);
  if (!codec) return err(av_error_text(AVERROR_ENCODER_NOT_FOUND));
  s.encoder = media::make_codec_context(codec);
  if (!s.encoder) return err(av_error_text(AVERROR(ENOMEM)));
  AVCodecContext* e = s.encoder.get();
  e->time_base = AV_TIME_BASE_Q;
  e->width = s.decoder->width;
  e->height = s.decoder->height;
  if (const AVCodecContext* d = s.decoder.get(); d->subtitle_header && d->subtitle_header_size > 0) {
    // Allocated with FFmpeg's allocator because the codec context frees it. The extra zeroed byte
    // ends the header as a C string. It must be in place before avcodec_open2, since text encoders
    // read the styles while opening.
    e->subtitle_header = static_cast<uint8_t*>(av_mallocz(static_cast<std::size_t>(d->subtitle_header_size) + 1));
    if (!e->subtitle_header) return err(av_error_text(AVERROR(ENOMEM)));
    std::memcpy(e->subtitle_header, d->subtitle_header, static_cast<std::size_t>(d->subtitle_header_size));
    e->subtitle_header_size = d->subtitle_header_size;
  }
  if (const int ret = avcodec_open2(e, codec, nullptr); ret < 0) return err(av_error_text(ret));
  return {};
}

Status add_encoded_stream(const SubtitleStream& s, AVFormatContext* output) {
  AVStream* stream = avformat_new_stream(output, nullptr);
  if (!stream) return err(failure_text::kStreamNotAdded + av_error_text(AVERROR(ENOMEM)));
  // Needs the opened encoder: opening is what fills in the extradata copied here.
  if (const int ret = avcodec_parameters_from_context(stream->codecpar, s.encoder.get()); ret < 0)
    return err(failure_text::kStreamNotAdded + av_error_text(ret));
  // A request only: the muxer may choose another time base when the header is written, which is
  // why write takes the clocks as an argument.
  stream->time_base = AV_TIME_BASE_Q;
  return {};
}

// Where a decoded subtitle starts on the output's clock, in microseconds: the decoder's
// time, else the packet's.
std::optional<std::int64_t> subtitle_start_us(const AVSubtitle& subtitle, const AVPacket* packet,
                                              AVRational input_time_base) {
  if (subtitle.pts != AV_NOPTS_VALUE) return subtitle.pts;
  // decode passes null while flushing, when the empty packet has no time to fall back on.
  if (!packet) return std::nullopt;
  const std::int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (t == AV_NOPTS_VALUE) return std::nullopt;
  return av_rescale_q(t, input_time_base, AV_TIME_BASE_Q);
}

}  // namespace

Result<VideoSubtitles> VideoSubtitles::set_up(const AVFormatContext* input, AVFormatContext* output,
                                              std::string_view format, std::int64_t start_offset_us) {
  VideoSubtitles stage;
  stage.start_offset_us_ = start_offset_us;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* source = input->streams[i];
    if (source->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    const AVCodecID codec = source->codecpar->codec_id;
    const SubtitlePlan plan = plan_subtitle(output->oformat, codec);
    if (plan.road == Road::LeftOut) {
      warn_left_out(i, codec, format);
      continue;
    }
    SubtitleStream s;
    s.input_index = i;
    // Read before the stream is added, as a new stream is appended at the end and takes this
    // index.
    s.output_index = output->nb_streams;
    s.input_time_base = source->time_base;
    // Used by copied packets, which stay in the input's clock; encoded ones subtract
    // start_offset_us_ instead.
    s.start_pts = start_offset_in_stream(start_offset_us, source->time_base);
    if (plan.road == Road::Encode) {
      // The codecs are opened before the output stream is added, so a failure here drops the
      // subtitle stream without leaving an empty stream in the output.
      if (Status opened = open_recoding(s, source, plan.encode_to); !opened.ok()) {
        log::warn(kConvertVideoLogTarget, "subtitle stream {} ({}) left out: {}", i, avcodec_get_name(codec),
                  opened.error());
        continue;
      }
      NOLU_TRY(add_encoded_stream(s, output));
    } else {
      NOLU_TRY(add_copied_stream(source, output));
    }
    stage.streams_.push_back(std::move(s));
  }
  return stage;
}

bool VideoSubtitles::carries(std::size_t input_index) const {
  for (const auto& s : streams_)
    if (s.input_index == input_index) return true;
  return false;
}

Status VideoSubtitles::write(AVPacket* packet, media::OutputSink& output,
                             const std::vector<AVRational>& output_time_bases) {
  for (auto& s : streams_) {
    // A packet of a stream without an entry matches nothing and is passed over with success.
    if (s.input_index != static_cast<std::size_t>(packet->stream_index)) continue;
    if (s.output_index >= output_time_bases.size())
      return err(fmt::format("Invalid subtitle output stream index: {}", s.output_index));
    const AVRational output_time_base = output_time_bases[s.output_index];
    if (s.decoder) return decode(s, packet, output, output_time_base);
    const CopiedPacketTarget target{s.output_index, s.start_pts, s.input_time_base};
    return write_shifted_packet(packet, output, target, s.bytes_written);
  }
  return {};
}

Status VideoSubtitles::decode(SubtitleStream& s, AVPacket* packet, media::OutputSink& output,
                              AVRational output_time_base) {
  AVSubtitle subtitle{};
  int got = 0;
  const int ret = avcodec_decode_subtitle2(s.decoder.get(), &subtitle, &got, packet);
  SubtitleFree release{subtitle};
  // A damaged subtitle costs one line of text, not the film.
  if (ret < 0) {
    log::warn(kConvertVideoLogTarget, "subtitle stream {} packet skipped: {}", s.input_index, av_error_text(ret));
    return {};
  }
  // Success with nothing written; flush takes this as the sign that the decoder is empty.
  if (!got || subtitle.num_rects == 0) return {};
  const std::optional<std::int64_t> start =
      subtitle_start_us(subtitle, packet->data ? packet : nullptr, s.input_time_base);
  if (!start) return {};
  subtitle.pts = *start;
  return encode(s, subtitle, output, output_time_base);
}

Status VideoSubtitles::encode(SubtitleStream& s, AVSubtitle& subtitle, media::OutputSink& output,
                              AVRational output_time_base) {
  // The encoders take a subtitle that shows from its own time on: the display offset is
  // moved into the time, and the time is shifted as the picture's is.
  std::int64_t start =
      subtitle.pts - start_offset_us_ + av_rescale_q(subtitle.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
  // Widened before subtracting, so an end before the start turns negative instead of wrapping.
  // With pts 5000000, offset 6000000 and display from 500 to 4000 ms, start is -500000 and
  // shown_ms 3500; the cut below leaves 3000 ms from time 0.
  std::int64_t shown_ms = static_cast<std::int64_t>(subtitle.end_display_time) - subtitle.start_display_time;
  if (start < 0) {
    // Shown from before the picture's first frame: only its rest is kept.
    shown_ms += av_rescale_q(start, AV_TIME_BASE_Q, AVRational{1, 1000});
    if (shown_ms <= 0) return {};
    start = 0;
  }
  subtitle.pts = start;
  // avcodec_encode_subtitle refuses a subtitle whose start_display_time is not zero.
  subtitle.start_display_time = 0;
  // A negative length would become a huge one in the unsigned field, so it is held at 0.
  subtitle.end_display_time = static_cast<uint32_t>(std::max<std::int64_t>(0, shown_ms));

  media::PacketPtr packet = media::make_packet();
  if (!packet || av_new_packet(packet.get(), kMostEncodedBytes) < 0)
    return err("Subtitle encode failed: " + av_error_text(AVERROR(ENOMEM)));
  const int size = avcodec_encode_subtitle(s.encoder.get(), packet->data, packet->size, &subtitle);
  if (size < 0) return err("Subtitle encode failed: " + av_error_text(size));
  // The buffer was allocated at the upper bound; the packet must state only the bytes the encoder
  // used.
  av_shrink_packet(packet.get(), size);
  // The encoder returns bytes without times, so the packet is stamped by hand: 2500000
  // microseconds become 2500 in a 1/1000 clock.
  packet->pts = av_rescale_q(start, AV_TIME_BASE_Q, output_time_base);
  packet->dts = packet->pts;
  packet->duration = av_rescale_q(subtitle.end_display_time, AVRational{1, 1000}, output_time_base);
  if (media::WriteStatus written = output.write(s.output_index, packet.get(), output_time_base); !written.ok())
    return err("Subtitle write failed: " + av_error_text(written.error().code));
  // The sink's count replaces the old value rather than being added to it.
  s.bytes_written = output.bytes_written(s.output_index);
  return {};
}

Status VideoSubtitles::flush(media::OutputSink& output, const std::vector<AVRational>& output_time_bases) {
  for (auto& s : streams_) {
    // Copied streams have no decoder, and one without the delay capability holds nothing back.
    if (!s.decoder || !(s.decoder->codec->capabilities & AV_CODEC_CAP_DELAY)) continue;
    if (s.output_index >= output_time_bases.size()) continue;
    media::PacketPtr empty = media::make_packet();
    if (!empty) return err(av_error_text(AVERROR(ENOMEM)));
    // The packet keeps null data and size 0, which tells the decoder to drain.
    empty->stream_index = static_cast<int>(s.input_index);
    // Each empty packet gives at most one held subtitle.
    for (int held = 0; held < 64; ++held) {
      // decode reports success whether or not it wrote, so progress is judged by the byte count;
      // an unchanged count ends the drain, and 64 rounds bound it.
      const std::uint64_t before = s.bytes_written;
      NOLU_TRY(decode(s, empty.get(), output, output_time_bases[s.output_index]));
      if (s.bytes_written == before) break;
    }
  }
  return {};
}

std::vector<ipc::MediaStreamInfo> VideoSubtitles::stream_infos(const AVFormatContext* output) const {
  std::vector<ipc::MediaStreamInfo> infos;
  for (const auto& s : streams_) {
    if (s.output_index >= output->nb_streams) continue;
    // Read from the output stream, so an encoded stream is listed with its new codec and the time
    // base the muxer holds at the time of the call.
    const AVStream* stream = output->streams[s.output_index];
    ipc::MediaStreamInfo info;
    info.index = s.output_index;
    info.codec_type = "subtitle";
    info.codec_name = avcodec_get_name(stream->codecpar->codec_id);
    info.time_base = fmt::format("{}/{}", stream->time_base.num, stream->time_base.den);
    infos.push_back(std::move(info));
  }
  return infos;
}

// Streams left out have no entry in streams_ and add nothing.
std::uint64_t VideoSubtitles::bytes_written() const {
  std::uint64_t total = 0;
  for (const auto& s : streams_) add_saturating(total, s.bytes_written);
  return total;
}

}  // namespace nolu::transcode
