/*
 * Turns what the two readers report about a file into one probe record: a kind, base facts and
 * details for that kind. probe_media_details_sharing_rows chooses the order of readers from the
 * extension. FFmpeg's result goes through av_probe_details, which picks the video or audio builder
 * by the streams found; the still-image result goes through image_probe_details. Each builder
 * wraps the streams with their tags, copies one main stream's facts to the top level and ends in
 * make_probe.
 */
#include "media/files/media_probe.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "media/picture/image_info.h"
#include "media/files/media_details.h"
#include "media/files/media_kind.h"

namespace nolu::media {
namespace {

// The pointer leads into `streams`, or is null when no stream has the type. It holds only while
// that vector keeps its elements, so the builders read through it before they move the record on.
const ipc::ProbeStreamInfo* first_of_type(const std::vector<ipc::ProbeStreamInfo>& streams, std::string_view type) {
  auto it = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.stream.codec_type == type; });
  return it == streams.end() ? nullptr : &*it;
}

bool has_stream_of_type(const ipc::MediaDetails& details, std::string_view type) {
  return std::any_of(details.streams.begin(), details.streams.end(),
                     [&](const auto& s) { return s.codec_type == type; });
}

// A tag that is present but empty gives an empty string; only a missing one gives nullopt.
std::optional<std::string> tag_copy(const ipc::TagMap& tags, const std::string& key) {
  auto it = tags.find(key);
  if (it == tags.end()) return std::nullopt;
  return it->second;
}

// A GIF keeps the image reader's record; FFmpeg adds the tags the image reader did not
// write and, when it sees a video stream, its stream list.
void merge_av_into_image(ipc::MediaProbe& image, const ipc::MediaProbe& av) {
  // emplace does nothing for a key already there, which is what keeps the image reader's value;
  // assigning through the key would overwrite it.
  for (const auto& [key, value] : av.base.tags) image.base.tags.emplace(key, value);
  const auto* av_video = std::get_if<ipc::VideoProbeDetails>(&av.details.details);
  auto* image_details = std::get_if<ipc::ImageProbeDetails>(&image.details.details);
  // The stream list is replaced whole, while width, height, codec and the other top-level fields
  // stay as image_probe_details set them.
  if (av_video && image_details) image_details->streams = av_video->streams;
}

Result<ipc::MediaProbe> probe_gif(const std::string& path, const PictureMemory& memory) {
  // A failure of the image reader ends the GIF probe here, without asking FFmpeg. A failure of
  // FFmpeg further down only means that nothing is merged.
  NOLU_ASSIGN_OR_RETURN(auto info, read_image_info(path, memory));
  ipc::MediaProbe probe = image_probe_details(std::move(info));
  auto av = probe_av_media(path, memory);
  if (av.ok()) merge_av_into_image(probe, *av);
  return probe;
}

Result<ipc::MediaProbe> probe_image_first(const std::string& path, JpegRowSink* jpeg_rows,
                                          const PictureMemory& memory) {
  auto info = read_image_info_sharing_rows(path, jpeg_rows, memory);
  if (info.ok()) return image_probe_details(std::move(*info));
  // av_probe_details builds only video and audio records, so a file with an image extension that
  // is answered from here gets one of those kinds, not the kind its name suggests.
  return probe_av_media(path, memory);
}

// A file named as audio or video that neither reader takes fails with FFmpeg's error:
// "cannot decode image" would misname a broken MP3. Other files keep the image reader's.
Result<ipc::MediaProbe> probe_av_first(const std::string& path, MediaKind kind, const PictureMemory& memory) {
  auto av = probe_av_media(path, memory);
  if (av.ok()) return av;
  // An image with a wrong or missing extension can still be recognised here. No row sink takes
  // part, since the caller passes one on only for names of image kind.
  auto info = read_image_info(path, memory);
  if (info.ok()) return image_probe_details(std::move(*info));
  if (kind == MediaKind::Audio || kind == MediaKind::Video) return av;
  return err(info.take_error());
}

ipc::MediaProbe make_probe(ipc::ProbeBaseInfo base, ipc::MediaProbeDetails details) {
  ipc::MediaProbe probe;
  // The kind is copied out of `details` before the move below, after which `details` must not be
  // asked any more.
  probe.kind = std::string(details.kind());
  probe.base = std::move(base);
  probe.details = std::move(details);
  return probe;
}

}  // namespace

bool has_gif_extension(const std::string& path) {
  const std::string_view ext = file_extension(path);
  return ext.size() == 3 && text::iequals_ascii(ext, "gif");
}

Result<ipc::MediaProbe> probe_media_details(const std::string& path, const PictureMemory& memory) {
  return probe_media_details_sharing_rows(path, nullptr, memory);
}

Result<ipc::MediaProbe> probe_media_details_sharing_rows(const std::string& path, JpegRowSink* jpeg_rows,
                                                         const PictureMemory& memory) {
  const MediaKind kind = media_kind_of_path(path);
  // This test has to come before the image branch: "gif" is in the image list too, so a GIF would
  // otherwise go to probe_image_first and miss FFmpeg's tags and streams.
  if (has_gif_extension(path)) return probe_gif(path, memory);
  if (kind == MediaKind::Image) return probe_image_first(path, jpeg_rows, memory);
  return probe_av_first(path, kind, memory);
}

Result<ipc::MediaProbe> probe_av_media(const std::string& path, const PictureMemory& memory) {
  NOLU_ASSIGN_OR_RETURN(auto details, read_media_details(path, memory));
  return av_probe_details(std::move(details));
}

ipc::MediaProbe av_probe_details(ipc::MediaDetails details) {
  // Details with neither a video nor an audio stream also get a video record; its main-stream
  // fields then keep their starting values and its audio count is 0.
  if (!has_stream_of_type(details, "video") && has_stream_of_type(details, "audio"))
    return audio_probe_details(std::move(details));
  return video_probe_details(std::move(details));
}

ipc::MediaProbe video_probe_details(ipc::MediaDetails details) {
  ipc::VideoProbeDetails video;
  video.streams = probe_streams_from_info(details.streams, details.stream_tags);
  // The first video stream in list order speaks for the whole file. The index stored is the one
  // the stream carries, which need not be its position in the list.
  if (const auto* v = first_of_type(video.streams, "video")) {
    video.primary_video_stream_index = v->stream.index;
    video.width = v->stream.width;
    video.height = v->stream.height;
    video.frame_rate = v->stream.frame_rate;
    video.pixel_format = v->stream.pix_fmt;
    video.video_codec = v->stream.codec_name;
    video.video_bit_rate = v->stream.bit_rate;
  }
  video.audio_stream_count = static_cast<std::uint64_t>(std::count_if(
      video.streams.begin(), video.streams.end(), [](const auto& s) { return s.stream.codec_type == "audio"; }));
  return make_probe(probe_base_info(details), ipc::MediaProbeDetails{std::move(video)});
}

ipc::MediaProbe audio_probe_details(ipc::MediaDetails details) {
  ipc::AudioProbeDetails audio;
  audio.streams = probe_streams_from_info(details.streams, details.stream_tags);
  // av_probe_details comes here only when an audio stream exists, but a direct caller may have
  // none; the fields below then keep their starting values.
  if (const auto* a = first_of_type(audio.streams, "audio")) {
    audio.primary_audio_stream_index = a->stream.index;
    audio.codec = a->stream.codec_name;
    audio.channels = a->stream.channels;
    audio.sample_rate = a->stream.sample_rate;
    audio.bit_rate = a->stream.bit_rate;
    audio.bit_depth = a->stream.bit_depth;
    audio.bits_per_sample = a->stream.bits_per_sample;
  }
  return make_probe(probe_base_info(details), ipc::MediaProbeDetails{std::move(audio)});
}

ipc::MediaProbe image_probe_details(ipc::MediaDetails details) {
  ipc::ImageProbeDetails image;
  image.streams = probe_streams_from_info(details.streams, details.stream_tags);
  // These facts arrive as text tags. A missing or malformed tag leaves its field absent and does
  // not fail the probe.
  image.dpi_x = parse_tag_f64(details.tags, "dpi_x");
  image.dpi_y = parse_tag_f64(details.tags, "dpi_y");
  image.dpi_unit = tag_copy(details.tags, "dpi_unit");
  image.quality = parse_tag_u32(details.tags, "quality");
  // The first stream is taken whatever its type, unlike in the video and audio builders, which
  // search by type.
  if (!image.streams.empty()) {
    const auto& first = image.streams.front().stream;
    image.width = first.width;
    image.height = first.height;
    image.color_mode = first.pix_fmt;
    image.codec = first.codec_name;
    image.bit_depth = first.bit_depth;
    image.bits_per_sample = first.bits_per_sample;
  }
  ipc::ProbeBaseInfo base = probe_base_info(details);
  // Any duration in the details is dropped for an image record. This holds for a GIF as well,
  // because merge_av_into_image does not carry FFmpeg's duration over.
  base.duration = std::nullopt;
  return make_probe(std::move(base), ipc::MediaProbeDetails{std::move(image)});
}

ipc::ProbeBaseInfo probe_base_info(const ipc::MediaDetails& details) {
  ipc::ProbeBaseInfo base;
  base.path = details.path;
  base.extension = details.extension;
  base.size = details.size;
  base.format_name = details.format_names;
  base.format_long_name = details.format_long_name;
  base.duration = details.duration;
  base.tags = details.tags;
  return base;
}

// Stream i is paired with tag map i. The tag list may be shorter: with three streams and one map,
// the second and third streams get empty maps. Surplus maps are ignored.
std::vector<ipc::ProbeStreamInfo> probe_streams_from_info(const std::vector<ipc::MediaStreamInfo>& streams,
                                                          const std::vector<ipc::TagMap>& stream_tags) {
  std::vector<ipc::ProbeStreamInfo> out;
  out.reserve(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i)
    out.push_back(probe_stream_from_info(streams[i], i < stream_tags.size() ? stream_tags[i] : ipc::TagMap{}));
  return out;
}

ipc::ProbeStreamInfo probe_stream_from_info(const ipc::MediaStreamInfo& stream, ipc::TagMap tags) {
  return ipc::ProbeStreamInfo{stream, std::move(tags)};
}

std::optional<double> parse_tag_f64(const ipc::TagMap& tags, const std::string& key) {
  auto it = tags.find(key);
  if (it == tags.end()) return std::nullopt;
  std::string_view text = it->second;
  // from_chars takes "-" but not "+", and takes "nan(…)", which is no decimal number here.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // Once a "+" has been removed, a second sign must be refused here: "+-5" would otherwise reach
  // from_chars as "-5" and be accepted.
  if (text.empty() || (plus && (text.front() == '+' || text.front() == '-')) ||
      text.find('(') != std::string_view::npos)
    return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so "72dpi" would read as 72 if `end`
  // were not compared with the end of the text. A value out of range, such as "1e999", sets `ec`
  // and is absent too.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_tag_u32(const ipc::TagMap& tags, const std::string& key) {
  auto it = tags.find(key);
  if (it == tags.end()) return std::nullopt;
  std::string_view text = it->second;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, overflow is the failure that remains: "4294967295" is accepted,
  // "4294967296" gives nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace nolu::media
