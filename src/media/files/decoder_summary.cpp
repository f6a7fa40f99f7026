/*
 * Builds a flat summary of a media file from FFmpeg's demuxer and from decoders opened for its
 * first video and first audio stream. media_file_decoder_info checks the path, opens the
 * container, fills the container fields, then walks the streams and passes the chosen ones to
 * add_video and add_audio. These write into the same record, and the first failure in either ends
 * the call with its text instead of a partial summary. The pixel format and folder helpers are
 * pure text functions.
 */
#include "media/files/decoder_summary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/failure_texts.h"
#include "base/text.h"
#include "media/decode/stream_decoder.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_io.h"

namespace nolu::media {
namespace {

// Opens a decoder for the stream; the prefixes name the stream in the two failures.
Result<CodecContextPtr> open_stream_decoder(const AVStream* stream, const char* create_prefix,
                                            const char* open_prefix) {
  // Two arguments select the shared overload that takes DecoderOptions, not this three-argument
  // wrapper, so this is no recursion.
  auto context = open_stream_decoder(stream, DecoderOptions{.media_type = stream->codecpar->codec_type});
  if (context.ok()) return std::move(context).value();
  const DecoderOpenError& e = context.error();
  switch (e.step) {
    case DecoderOpenError::Step::Context: return err(create_prefix + e.text);
    case DecoderOpenError::Step::Decoder: return err(open_prefix + e.text);
    case DecoderOpenError::Step::MediaType: break;
  }
  // A media type mismatch carries no text of its own here, so it is worded as an open failure with
  // the text for EINVAL.
  return err(open_prefix + av_error_text(AVERROR(EINVAL)));
}

// Dimensions and pixel format are read from the opened decoder, while frame rate and frame count
// come from the stream. A file whose decoder cannot be opened fails here even though its container
// was readable.
Status add_video(ipc::MediaInfoSummary& s, const AVStream* stream) {
  s.codec = avcodec_get_name(stream->codecpar->codec_id);
  s.codec_long_name = s.codec;
  NOLU_ASSIGN_OR_RETURN(CodecContextPtr decoder, open_stream_decoder(stream, failure_text::kVideoDecoderCreateFailed,
                                                                     failure_text::kVideoDecoderNotFound));
  s.width = static_cast<std::uint32_t>(decoder->width);
  s.height = static_cast<std::uint32_t>(decoder->height);
  const AVRational rate = stream->avg_frame_rate;
  // A rate of 30000/1001 gives fps "29.97" and avg_frame_rate "30000/1001". A zero numerator means
  // the rate is unknown and leaves both fields as they were; the inner test keeps a zero
  // denominator out of the division.
  if (rate.num > 0) {
    if (rate.den > 0) {
      char fps[64];
      std::snprintf(fps, sizeof fps, "%.2f", static_cast<double>(rate.num) / static_cast<double>(rate.den));
      s.fps = fps;
    }
    s.avg_frame_rate = std::to_string(rate.num) + "/" + std::to_string(rate.den);
  }
  // FFmpeg reports 0 when the frame count is unknown, so the field is then left unset rather than
  // stated as zero.
  if (stream->nb_frames > 0) s.nb_frames = static_cast<std::uint64_t>(stream->nb_frames);
  s.pix_fmt = summary_pixel_format_name(decoder->pix_fmt);
  return {};
}

Status add_audio(ipc::MediaInfoSummary& s, const AVStream* stream) {
  s.audio_codec = avcodec_get_name(stream->codecpar->codec_id);
  s.audio_codec_long_name = s.audio_codec;
  NOLU_ASSIGN_OR_RETURN(CodecContextPtr decoder, open_stream_decoder(stream, failure_text::kAudioDecoderCreateFailed,
                                                                     failure_text::kAudioDecoderNotFound));
  // The bare count serves two fields: six channels give "6 channels" as the layout and "6" as the
  // channel count.
  const std::string channels = std::to_string(static_cast<std::uint16_t>(decoder->ch_layout.nb_channels));
  s.audio_channel_layout = channels + " channels";
  // FFmpeg returns null for a sample format it has no name for; the field then keeps its initial
  // value.
  if (const char* name = av_get_sample_fmt_name(decoder->sample_fmt)) s.audio_sample_fmt = name;
  s.audio_channels = channels;
  s.audio_sample_rate = std::to_string(static_cast<std::uint32_t>(decoder->sample_rate));
  return {};
}

}  // namespace

// The table is searched first because upper-casing FFmpeg's own name would give a different
// spelling for its rows: AV_PIX_FMT_0RGB is "0rgb" to FFmpeg but "ZRGB" here. Other formats take
// the fallback, so "yuv420p" becomes "YUV420P".
std::string summary_pixel_format_name(AVPixelFormat format) {
  struct Spelling {
    AVPixelFormat format;
    const char* name;
  };
  static constexpr Spelling kSpellings[] = {
      {AV_PIX_FMT_NONE, "None"},
      {AV_PIX_FMT_GRAY8, "GRAY8"},
      {AV_PIX_FMT_MONOWHITE, "MonoWhite"},
      {AV_PIX_FMT_MONOBLACK, "MonoBlack"},
      {AV_PIX_FMT_VIDEOTOOLBOX, "VIDEOTOOLBOX"},
      {AV_PIX_FMT_0RGB, "ZRGB"},
      {AV_PIX_FMT_RGB0, "RGBZ"},
      {AV_PIX_FMT_0BGR, "ZBGR"},
      {AV_PIX_FMT_BGR0, "BGRZ"},
  };
  for (const Spelling& s : kSpellings)
    if (s.format == format) return s.name;
  const char* name = av_get_pix_fmt_name(format);
  return name ? text::ascii_upper(name) : "None";
}

// Works on the text alone, without touching the file system. Trailing slashes go first, so "/a/b/"
// gives "/a"; repeated slashes before the last name go too, so "/a//b" also gives "/a". The size
// checks keep a lone "/" from being stripped to nothing.
std::string parent_folder_text(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  std::string_view parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return std::string(parent);
}

Result<ipc::MediaInfoSummary> media_file_decoder_info(const std::string& path, const PictureMemory& memory) {
  if (auto init = ffmpeg_init_once(); !init.ok()) return err("[FFMPEG_INIT] " + init.error());
  struct stat st {};
  // Asked before FFmpeg opens the file, so a missing path is reported in the system's words; errno
  // is read at once, before another call can change it.
  if (::stat(path.c_str(), &st) != 0) return err(std::string(std::strerror(errno)));
  auto opened = open_media_input(path, OpenInterrupt::probing(), memory);
  if (!opened.ok()) return err(failure_text::kFileNotOpened + opened.error().text);
  const AVFormatContext* input = opened->get();

  ipc::MediaInfoSummary s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.format = input->iformat->name;
  s.format_long_name = s.format;
  // A container that does not state its length reads as 0 s, not as FFmpeg's marker.
  s.duration = input->duration == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(input->duration) / 1000000.0;
  // A zero or negative rate is unknown, and the field stays unset.
  if (input->bit_rate > 0) s.format_bitrate = std::to_string(input->bit_rate);

  bool have_video = false, have_audio = false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    // The codec type alone decides, so a cover picture stored as a video stream counts as the
    // first video. Later streams of a type already seen are skipped without opening a decoder.
    if (type == AVMEDIA_TYPE_VIDEO && !have_video) {
      have_video = true;
      NOLU_TRY(add_video(s, stream));
    } else if (type == AVMEDIA_TYPE_AUDIO && !have_audio) {
      have_audio = true;
      NOLU_TRY(add_audio(s, stream));
    }
  }
  // Without a video stream this joins the record's initial width and height.
  s.resolution = std::to_string(s.width) + "x" + std::to_string(s.height);
  s.output_dir = parent_folder_text(path);  // the path came in as valid UTF-8, so is its folder
  s.path = path;
  return s;
}

}  // namespace nolu::media
