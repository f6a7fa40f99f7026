// Media information results: written only (except MediaTaskOutput, read by key). Every key is
// always written in field order, absent values and non-finite floats as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ipc/command_records.h"
#include "ipc/json.h"

namespace nolu::ipc {

// One stream of MediaDetails (14 keys).
struct MediaStreamInfo {
  std::uint64_t index = 0;
  std::string codec_type;  // "video", "audio", "data", "subtitle", "attachment" or "unknown"
  std::string codec_name;
  std::optional<std::string> codec_long_name;
  std::optional<std::string> time_base;  // "num/den"
  std::optional<std::string> pix_fmt;    // the decoder's pixel format name; "None" when it has none
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> frame_rate;  // two decimals, e.g. "29.97"
  std::optional<std::uint16_t> channels;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::int64_t> bit_rate;
  std::optional<std::uint32_t> bit_depth;
  std::optional<std::uint32_t> bits_per_sample;
  bool operator==(const MediaStreamInfo&) const = default;
};

// Container and stream information of one file. duration is written null when not finite.
struct MediaDetails {
  std::string path;
  std::string extension;     // lower case, "" without one
  std::string format_names;  // plural key
  std::optional<std::string> format_long_name;
  double duration = 0;
  std::uint64_t size = 0;
  std::vector<MediaStreamInfo> streams;
  TagMap tags;
  std::vector<TagMap> stream_tags;  // one per stream, in stream order
  bool operator==(const MediaDetails&) const = default;
};

// A probe stream: the 14 MediaStreamInfo keys, then tags ({} when empty).
struct ProbeStreamInfo {
  MediaStreamInfo stream;  // flattened
  TagMap tags;
  bool operator==(const ProbeStreamInfo&) const = default;
};

struct ProbeBaseInfo {
  std::string path;
  std::string extension;
  std::uint64_t size = 0;
  std::optional<std::string> format_name;  // singular key
  std::optional<std::string> format_long_name;
  std::optional<double> duration;
  TagMap tags;
  bool operator==(const ProbeBaseInfo&) const = default;
};

struct VideoProbeDetails {
  std::optional<std::uint64_t> primary_video_stream_index;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> frame_rate;
  std::optional<std::string> pixel_format;
  std::optional<std::string> video_codec;
  std::optional<std::int64_t> video_bit_rate;
  std::uint64_t audio_stream_count = 0;
  std::vector<ProbeStreamInfo> streams;
  bool operator==(const VideoProbeDetails&) const = default;
};

struct AudioProbeDetails {
  std::optional<std::uint64_t> primary_audio_stream_index;
  std::optional<std::string> codec;
  std::optional<std::uint16_t> channels;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::int64_t> bit_rate;
  std::optional<std::uint32_t> bit_depth;
  std::optional<std::uint32_t> bits_per_sample;
  std::vector<ProbeStreamInfo> streams;
  bool operator==(const AudioProbeDetails&) const = default;
};

struct ImageProbeDetails {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> color_mode;
  std::optional<std::string> codec;
  std::optional<std::uint32_t> bit_depth;
  std::optional<std::uint32_t> bits_per_sample;
  std::optional<double> dpi_x;
  std::optional<double> dpi_y;
  std::optional<std::string> dpi_unit;  // "inch", "cm" or "unknown"
  std::optional<std::uint32_t> quality;
  std::vector<ProbeStreamInfo> streams;
  bool operator==(const ImageProbeDetails&) const = default;
};

struct UnknownProbeDetails {
  bool operator==(const UnknownProbeDetails&) const = default;
};

// Written {"kind":"video","details":{...}}; the unknown variant as {"kind":"unknown"}.
struct MediaProbeDetails {
  std::variant<VideoProbeDetails, AudioProbeDetails, ImageProbeDetails, UnknownProbeDetails> details =
      UnknownProbeDetails{};
  std::string_view kind() const;  // "video", "audio", "image" or "unknown"
  bool operator==(const MediaProbeDetails&) const = default;
};

struct MediaProbe {
  std::string kind;  // the same text as details.kind()
  ProbeBaseInfo base;
  MediaProbeDetails details;
  bool operator==(const MediaProbe&) const = default;
};

// camelCase keys: thumbnailPath, dataUrl (always null from the thumbnail service), width,
// height, sourceWidth, sourceHeight.
struct ThumbnailResult {
  std::string thumbnail_path;
  std::optional<std::string> data_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  bool operator==(const ThumbnailResult&) const = default;
};

struct MediaCard {
  MediaProbe probe;
  std::optional<ThumbnailResult> thumbnail;
  bool operator==(const MediaCard&) const = default;
};

// Payload of the event media_thumbnail (key requestId).
struct MediaThumbnailPayload {
  std::string request_id;
  std::optional<ThumbnailResult> result;
  std::optional<std::string> error;
  bool operator==(const MediaThumbnailPayload&) const = default;
};

// Result of get_media_info. bitrate, color_space, color_range, audio_bitrate,
// audio_bits_per_sample and format_tags stay absent (null) as get_media_info fills it; pix_fmt is
// upper case ("YUV420P"), audio_channel_layout "2 channels".
struct MediaInfoSummary {
  std::string path;
  std::uint64_t size = 0;
  std::string format;
  std::optional<std::string> format_long_name;
  std::string codec;
  std::optional<std::string> codec_long_name;
  std::string resolution;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  double duration = 0;
  std::string output_dir;
  std::optional<std::string> bitrate;
  std::optional<std::string> fps;
  std::optional<std::string> avg_frame_rate;
  std::optional<std::uint64_t> nb_frames;
  std::optional<std::string> pix_fmt;
  std::optional<std::string> color_space;
  std::optional<std::string> color_range;
  std::optional<std::string> audio_codec;
  std::optional<std::string> audio_codec_long_name;
  std::optional<std::string> audio_channels;
  std::optional<std::string> audio_channel_layout;
  std::optional<std::string> audio_sample_rate;
  std::optional<std::string> audio_bitrate;
  std::optional<std::string> audio_bits_per_sample;
  std::optional<std::string> audio_sample_fmt;
  std::optional<std::string> format_bitrate;
  std::optional<Json> format_tags;
  bool operator==(const MediaInfoSummary&) const = default;
};

// Result of get_audio_file_info, built as a value: its text lists duration, format, path, size.
struct AudioFileInfo {
  double duration = 0;
  std::string format;  // lower-case extension or "unknown"
  std::string path;
  std::uint64_t size = 0;
  bool operator==(const AudioFileInfo&) const = default;
};

// MediaTaskOutput: the value every media job returns, {"output_media": MediaDetails as a value}.
Json make_media_task_output(const MediaDetails& output);
// What the task runner takes from it: output_media.size when it is a whole number, and
// output_media.duration when it is a number; absent otherwise (or without output_media).
std::optional<std::int64_t> media_task_output_size(const Json& output);
std::optional<double> media_task_output_duration(const Json& output);

}  // namespace nolu::ipc
