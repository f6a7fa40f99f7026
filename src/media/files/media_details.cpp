/*
 * Collects a media file's container facts, tags and per-stream records into one details record.
 * read_media_details initialises FFmpeg and opens the file, then hands the input to
 * collect_media_details, which callers holding an open input can use directly. For each stream
 * describe_stream tries a decoder for pictures and sound, or a parameter check for other types,
 * and either returns a record or has the stream left out. Missing values mostly become empty, zero
 * or "None" instead of failing the whole read.
 */
#include "media/files/media_details.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <charconv>
#include <filesystem>
#include <locale>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/text.h"
#include "ipc/record.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_io.h"
#include "media/files/media_kind.h"
#include "media/files/stream_bit_rate.h"
#include "media/decode/stream_decoder.h"

namespace nolu::media {
namespace {

// Passing the previous entry back makes av_dict_get continue after it, until null ends the walk. A
// repeated key keeps its last value.
ipc::TagMap read_tags(const AVDictionary* dict) {
  ipc::TagMap tags;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX)))
    tags[entry->key] = entry->value ? entry->value : "";
  return tags;
}

// A job's held output is measured through its own descriptor, never a link renamed over it.
std::uint64_t file_size_or_zero(const std::string& path) {
  // The error_code overload reports a failed size query without throwing, and the size then
  // becomes 0.
  std::error_code ec;
  auto size = std::filesystem::file_size(std::filesystem::path(files::descriptor_path(path)), ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Tries the parameters on a throwaway context without opening a decoder; this is the admission
// test for streams that are neither video nor audio.
bool parameters_fit_context(const AVStream* stream) {
  CodecContextPtr context = make_codec_context(nullptr);
  return context && avcodec_parameters_to_context(context.get(), stream->codecpar) >= 0;
}

// The context must come from an opened decoder, since size, pixel format and bit rate are read
// from it; the frame rate is the stream's average.
void fill_video_fields(ipc::MediaStreamInfo& info, const AVCodecContext* context, const AVStream* stream) {
  info.width = static_cast<std::uint32_t>(context->width);
  info.height = static_cast<std::uint32_t>(context->height);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(context->pix_fmt);
  info.pix_fmt = descriptor ? descriptor->name : "None";
  info.bit_rate = known_video_bit_rate(context->codec_id, context->bit_rate);
  AVRational rate = stream->avg_frame_rate;
  // 30000/1001 gives "29.97". A zero denominator would make the division meaningless, so the field
  // is then left alone; 0/1 gives "0.00".
  if (rate.den > 0) info.frame_rate = two_decimals(static_cast<double>(rate.num) / static_cast<double>(rate.den));
}

void fill_audio_fields(ipc::MediaStreamInfo& info, const AVCodecContext* context) {
  // The mask keeps the low 16 bits, the width of the field.
  info.channels = static_cast<std::uint16_t>(context->ch_layout.nb_channels & 0xFFFF);
  info.sample_rate = static_cast<std::uint32_t>(context->sample_rate);
  info.bit_rate = context->bit_rate;
  // Floating-point formats yield no depth, so both this field and bits_per_sample are then absent.
  info.bit_depth = sample_format_bit_depth(context->sample_fmt);
  info.bits_per_sample = info.bit_depth;
}

// The stream's record; nullopt when its parameters cannot become a codec context.
std::optional<ipc::MediaStreamInfo> describe_stream(const AVStream* stream) {
  const AVMediaType type = stream->codecpar->codec_type;
  // Pictures and sound are described from an opened decoder; a stream without a usable
  // one keeps only what its parameters say.
  CodecContextPtr opened;
  // Failure to build the context drops the stream. Any other decoder failure, such as a codec this
  // FFmpeg cannot decode, leaves `opened` null and the stream keeps its index, type, codec name
  // and time base.
  if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
    auto decoder = open_stream_decoder(stream, DecoderOptions{.media_type = type});
    if (decoder.ok()) opened = std::move(decoder).value();
    else if (decoder.error().step == DecoderOpenError::Step::Context) return std::nullopt;
  } else if (!parameters_fit_context(stream)) {
    return std::nullopt;
  }
  ipc::MediaStreamInfo info;
  info.index = static_cast<std::uint64_t>(stream->index);
  info.codec_type = media_type_name(type);
  info.codec_name = avcodec_get_name(stream->codecpar->codec_id);
  info.time_base = fmt::format("{}/{}", stream->time_base.num, stream->time_base.den);
  if (opened) {
    if (type == AVMEDIA_TYPE_VIDEO) fill_video_fields(info, opened.get(), stream);
    else fill_audio_fields(info, opened.get());
  }
  return info;
}

// Lower-cases one code point at a time, so non-ASCII letters change too: "É" becomes "é". Text
// that is not valid UTF-8 gives an empty string.
std::string unicode_lower(const std::string& s) {
  if (!text::is_valid_utf8(s)) return {};
  std::string out;
  try {
    // The constructor throws when the system lacks this locale; the handler then lower-cases ASCII
    // letters alone. A static whose construction threw is tried again on the next call.
    static const std::locale utf8("C.UTF-8");
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(utf8);
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < s.size() && text::decode_utf8(s, pos, c))
      text::append_utf8(out, static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(c))));
  } catch (const std::exception&) {
    return text::ascii_lower(s);
  }
  return out;
}

}  // namespace

std::string media_type_name(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return "video";
    case AVMEDIA_TYPE_AUDIO: return "audio";
    case AVMEDIA_TYPE_DATA: return "data";
    case AVMEDIA_TYPE_SUBTITLE: return "subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "attachment";
    default: return "unknown";
  }
}

std::string lower_extension(const std::string& path) { return unicode_lower(std::string(file_extension(path))); }

std::string two_decimals(double value) { return fmt::format("{:.2f}", value); }

// Reads the depth out of FFmpeg's format name by joining its digits: "s16p" gives 16 and "u8"
// gives 8. Floating-point formats are turned away first, and a format without a name gives
// nullopt.
std::optional<std::uint32_t> sample_format_bit_depth(AVSampleFormat format) {
  if (format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_DBL ||
      format == AV_SAMPLE_FMT_DBLP)
    return std::nullopt;
  const char* name = av_get_sample_fmt_name(format);
  if (!name) return std::nullopt;
  std::string digits;
  for (const char* c = name; *c; ++c)
    if (*c >= '0' && *c <= '9') digits += *c;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Accepts a nonzero number that used up all the digits; no digits or an overflow gives nullopt.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value == 0) return std::nullopt;
  return value;
}

// Expects an input that is already open and does not close it. The path is used for the extension
// and the size, while the rest is read from the input.
ipc::MediaDetails collect_media_details(const std::string& path, AVFormatContext* input) {
  ipc::MediaDetails details;
  details.path = path;
  details.extension = lower_extension(path);
  if (input->iformat) {
    details.format_names = input->iformat->name ? input->iformat->name : "";
    details.format_long_name = input->iformat->long_name ? input->iformat->long_name : "";
  }
  details.size = file_size_or_zero(path);
  details.tags = read_tags(input->metadata);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    auto info = describe_stream(input->streams[i]);
    // Skipping before both push_backs keeps streams and stream_tags in step, so entry i of each
    // describes the same stream. Positions can differ from FFmpeg's numbering: if stream 1 of
    // three is dropped, the second entry has index 2.
    if (!info) continue;
    details.streams.push_back(std::move(*info));
    details.stream_tags.push_back(read_tags(input->streams[i]->metadata));
  }
  // An unknown duration stays 0 rather than the marker's -9.2e12 s.
  details.duration = input->duration == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(input->duration) / 1000000.0;
  return details;
}

// FFmpeg must be initialised before the open. Failures of either step are returned as text; once
// the file is open, the collection itself reports no error.
Result<ipc::MediaDetails> read_media_details(const std::string& path, const PictureMemory& memory) {
  NOLU_TRY(ffmpeg_init_once());
  auto input = open_media_input(path, OpenInterrupt::probing(), memory);
  if (!input.ok()) return err(failure_text::kInputNotOpened + input.error().text);
  return collect_media_details(path, input->get());
}

ipc::Json serialize_media_details(const ipc::MediaDetails& details) { return ipc::write_value(details); }

std::string write_media_details(const ipc::MediaDetails& details) { return ipc::write_text(details); }

}  // namespace nolu::media
