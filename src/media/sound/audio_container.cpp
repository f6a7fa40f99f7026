/*
 * Decides what an output container can hold beside its encoded sound and carries it over from the
 * input: audio tracks, tags, chapters and an attached cover. Muxers are recognised by their short
 * names in two fixed lists, and a null format is in neither. The cover takes two steps:
 * add_cover_art_stream creates the output stream and returns a pair of indices, which
 * write_cover_art uses to send the picture through the sink. Nothing is remembered between calls;
 * the results live in the output context and the returned values.
 */
#include "media/sound/audio_container.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/text.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/log_targets.h"
#include "media/encode/output_sink.h"

namespace nolu::media {
namespace {

// Compares the whole name, so a muxer related to a listed one ("ipod" beside "mp4") needs an entry
// of its own.
template <std::size_t N>
bool named_in(const AVOutputFormat* format, const std::array<std::string_view, N>& names) {
  return format && format->name && std::find(names.begin(), names.end(), std::string_view(format->name)) != names.end();
}

// The size is written out: one name too many fails to compile, while a size too large leaves empty
// names at the end.
constexpr std::array<std::string_view, 15> kOneAudioTrack = {"mp3",  "mp2", "wav",  "w64", "flac", "flv", "adts", "ac3",
                                                             "eac3", "amr", "aiff", "au",  "caf",  "wv",  "tta"};
constexpr std::array<std::string_view, 5> kCoverArt = {"mp3", "flac", "ipod", "mp4", "mov"};

bool is_cover(const AVStream* stream) { return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

// MP4's covr atom has picture types for JPEG, PNG and BMP only, and the FLAC muxer
// refuses GIF; either would fail the header. avformat_query_codec cannot tell: it
// answers for video tracks (no to JPEG in ipod, yes to GIF in mov).
bool cover_codec_fits(const AVOutputFormat* format, AVCodecID codec) {
  // The name is read without a null check because add_cover_art_stream asks holds_cover_art first,
  // which is true only for a format that has a name.
  const std::string_view name = format->name;
  if (name == "mp4" || name == "mov" || name == "ipod")
    return codec == AV_CODEC_ID_MJPEG || codec == AV_CODEC_ID_PNG || codec == AV_CODEC_ID_BMP;
  if (name == "flac") return codec != AV_CODEC_ID_GIF;
  return true;
}

bool is_default_audio(const AVFormatContext* input, std::uint64_t index) {
  // An index past the input's streams counts as not default, so it can still win as the first
  // track.
  if (index >= input->nb_streams) return false;
  const AVStream* s = input->streams[index];
  return s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && (s->disposition & AV_DISPOSITION_DEFAULT) != 0;
}

// Gives "" for a stream out of range as well as for a missing tag; the warning then leaves out the
// parentheses.
std::string stream_language(const AVFormatContext* input, std::uint64_t index) {
  if (index >= input->nb_streams) return "";
  const AVDictionaryEntry* language = av_dict_get(input->streams[index]->metadata, "language", nullptr, 0);
  return language && language->value ? text::to_valid_utf8(language->value) : "";
}

// A second language the user sent and the container cannot hold is named, never dropped
// unsaid.
void warn_track_left_out(const AVOutputFormat* format, const AVFormatContext* input, std::uint64_t left_out,
                         std::uint64_t kept) {
  const std::string language = stream_language(input, left_out);
  log::warn(kAudioEncoderLogTarget, "audio track of source stream {}{} left out: {} holds one audio track (kept: {})",
            left_out, language.empty() ? "" : " (" + language + ")", format->name, kept);
}

}  // namespace

bool holds_one_audio_track(const AVOutputFormat* format) { return named_in(format, kOneAudioTrack); }

bool holds_cover_art(const AVOutputFormat* format) { return named_in(format, kCoverArt); }

std::vector<ResolvedAudioTrack> fit_tracks_to_container(const AVOutputFormat* format, const AVFormatContext* input,
                                                        std::vector<ResolvedAudioTrack> tracks) {
  // An empty list returns here too, so the fallback to begin() below has a track to point at.
  if (tracks.size() <= 1 || !holds_one_audio_track(format)) return tracks;
  // The order of the list decides among several defaults: for tracks of source streams 1, 2 and 3,
  // with 2 and 3 marked default, 2 is kept and 1 and 3 are warned about.
  auto chosen = std::find_if(tracks.begin(), tracks.end(), [&](const ResolvedAudioTrack& t) {
    return is_default_audio(input, t.source_stream_index);
  });
  if (chosen == tracks.end()) chosen = tracks.begin();
  // Compares addresses, not stream indices, so a second track made from the same source stream is
  // still reported.
  for (const ResolvedAudioTrack& t : tracks)
    if (&t != &*chosen) warn_track_left_out(format, input, t.source_stream_index, chosen->source_stream_index);
  return {*chosen};
}

void copy_file_tags(const AVFormatContext* input, int audio_stream_index, AVFormatContext* output) {
  // One container tag is enough to leave the stream's tags out. A negative or too large audio
  // index also takes this branch, which keeps the stream access below in range.
  if (av_dict_count(input->metadata) > 0 || audio_stream_index < 0 ||
      static_cast<unsigned>(audio_stream_index) >= input->nb_streams) {
    av_dict_copy(&output->metadata, input->metadata, 0);
    return;
  }
  av_dict_copy(&output->metadata, input->streams[audio_stream_index]->metadata, 0);
  // A null value removes the key.
  av_dict_set(&output->metadata, "encoder", nullptr, 0);
}

void copy_stream_tags(const AVStream* source, AVStream* output) {
  av_dict_copy(&output->metadata, source->metadata, 0);
  // Names the source's encoder, not ours.
  av_dict_set(&output->metadata, "encoder", nullptr, 0);
}

void forget_copied_block_align(AVCodecParameters* copied) {
  if (copied->codec_type != AVMEDIA_TYPE_AUDIO) return;
  const int align = copied->block_align;
  // Other MP3 values stay: 576 becomes 0, 417 is kept. For AC-3 any value is cleared.
  if (copied->codec_id == AV_CODEC_ID_MP3 && (align == 1 || align == 576 || align == 1152)) copied->block_align = 0;
  if (copied->codec_id == AV_CODEC_ID_AC3) copied->block_align = 0;
}

Result<std::optional<CoverArt>> add_cover_art_stream(const AVFormatContext* input, AVFormatContext* output) {
  if (!holds_cover_art(output->oformat)) return std::optional<CoverArt>{};
  // An unsuitable picture does not end the search: for MP4, a GIF in stream 1 is passed over and a
  // PNG in stream 2 is taken. An empty optional means no cover, which is not an error.
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* source = input->streams[i];
    // A stream flagged as a cover but without picture data would leave write_cover_art nothing to
    // send.
    if (!is_cover(source) || source->attached_pic.size <= 0) continue;
    if (!cover_codec_fits(output->oformat, source->codecpar->codec_id)) continue;
    AVStream* copy = avformat_new_stream(output, nullptr);
    if (!copy) return err("Operation failed: " + av_error_text(AVERROR(ENOMEM)));
    if (const int ret = avcodec_parameters_copy(copy->codecpar, source->codecpar); ret < 0)
      return err("Operation failed: " + av_error_text(ret));
    // The tag belongs to the source container; 0 lets the muxer choose its own.
    copy->codecpar->codec_tag = 0;
    // Carries the attached-picture flag, by which the muxer tells a cover from a video track.
    copy->disposition = source->disposition;
    copy->time_base = source->time_base;
    av_dict_copy(&copy->metadata, source->metadata, 0);
    return std::optional<CoverArt>{CoverArt{static_cast<int>(i), copy->index}};
  }
  return std::optional<CoverArt>{};
}

Status write_cover_art(const AVFormatContext* input, OutputSink& sink, const CoverArt& cover) {
  PacketPtr packet = make_packet();
  if (!packet) return err("Operation failed: " + av_error_text(AVERROR(ENOMEM)));
  // Takes a reference of its own, so the input keeps its packet and this one is released on
  // return.
  int ret = av_packet_ref(packet.get(), &input->streams[cover.input_index]->attached_pic);
  if (ret < 0) return err("Operation failed: " + av_error_text(ret));
  packet->pts = packet->dts = 0;
  packet->pos = -1;
  const auto stream = static_cast<std::size_t>(cover.output_index);
  // Read from the stream now, since writing the header may have changed the time base set in
  // add_cover_art_stream.
  const AVRational time_base = sink.context()->streams[stream]->time_base;
  if (WriteStatus written = sink.write(stream, packet.get(), time_base); !written.ok())
    return err("write cover art failed: " + av_error_text(written.error().code));
  return {};
}

int copy_chapters(const AVFormatContext* input, AVFormatContext* output, std::int64_t shift_us) {
  if (input->nb_chapters == 0) return 0;
  auto** chapters = static_cast<AVChapter**>(av_calloc(input->nb_chapters, sizeof(AVChapter*)));
  if (!chapters) return AVERROR(ENOMEM);
  // Attached before it is filled, and counted up entry by entry, so after a failure the output
  // context frees just what was made. The output must have no chapters yet, as its list is
  // replaced.
  output->chapters = chapters;
  for (unsigned i = 0; i < input->nb_chapters; ++i) {
    const AVChapter* from = input->chapters[i];
    auto* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!to) return AVERROR(ENOMEM);
    output->chapters[output->nb_chapters++] = to;
    to->id = from->id;
    to->time_base = from->time_base;
    // The shift is converted to the chapter's own ticks: 500000 us at 1/1000 is 500. A chapter
    // from 200 to 900 then becomes 0 to 400, and one from 200 to 400 becomes 0 to 0, since the end
    // is held at or above the start.
    const std::int64_t shift = shift_us > 0 ? av_rescale_q(shift_us, AV_TIME_BASE_Q, from->time_base) : 0;
    to->start = std::max<std::int64_t>(0, from->start - shift);
    to->end = std::max<std::int64_t>(to->start, from->end - shift);
    if (av_dict_copy(&to->metadata, from->metadata, 0) < 0) return AVERROR(ENOMEM);
  }
  return 0;
}

}  // namespace nolu::media
