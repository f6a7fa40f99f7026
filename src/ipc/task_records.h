// The media task request and its argument and settings records: plain values, owned by whoever
// holds them. Read and written through ipc/record.h (read_text, read_value, write_text) or the
// request functions below. std::optional marks a field that may be absent (written as null).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "ipc/task_type_list.h"

namespace nolu::ipc {

// The longest text a task's arguments may hold (an id, a setting, a watermark's words), as
// long as a path may be: every event, queue row and log line of the task carries its id, and
// a longer text is no setting anyone gives. Paths are bounded by paths::check_outside_path.
// A longer one is refused as the record is read: "invalid text: a task's text cannot be
// longer than 4095 bytes".
inline constexpr std::size_t kMaxTaskTextBytes = 4095;

// Settings of one audio encoder. Flattened into AudioTrackConfig and AudioCompressionArgs (its
// keys stand beside theirs), nested as default_audio_params of VideoConversionArgs.
struct AudioEncodingParams {
  std::optional<std::string> codec;
  std::optional<float> bitrate;  // kbit/s, fractions allowed
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> bit_depth;
  std::optional<std::uint32_t> quality;
  bool operator==(const AudioEncodingParams&) const = default;
};

// One output audio track. Object form only; keys: source_stream_index, the six encoding keys,
// filter_spec.
struct AudioTrackConfig {
  std::optional<std::uint64_t> source_stream_index;  // errors say "usize"
  AudioEncodingParams encoding;                      // flattened
  std::optional<std::string> filter_spec;
  bool operator==(const AudioTrackConfig&) const = default;
};

struct TextWatermark {
  std::string content;
  std::optional<std::string> font_path;
  std::optional<float> rotation;
  float font_size = 0;
  std::string color;
  float opacity = 0;
  std::string x;
  std::string y;
  std::optional<std::string> anchor;
  std::optional<float> offset_x;
  std::optional<float> offset_y;
  std::optional<std::string> offset_unit;
  bool operator==(const TextWatermark&) const = default;
};

struct ImageWatermark {
  std::string path;
  std::optional<float> rotation;
  float scale = 0;
  float opacity = 0;
  std::string x;
  std::string y;
  std::optional<std::string> anchor;
  std::optional<float> offset_x;
  std::optional<float> offset_y;
  std::optional<std::string> offset_unit;
  std::optional<std::string> size_mode;
  std::optional<float> size_value;
  bool operator==(const ImageWatermark&) const = default;
};

struct WatermarkConfig {
  std::optional<TextWatermark> text;
  std::optional<ImageWatermark> image;
  bool operator==(const WatermarkConfig&) const = default;
};

struct VideoConversionArgs {
  std::string task_id;
  std::string input_path;
  std::optional<std::string> input_file_type;
  std::optional<std::string> output_path;
  std::optional<std::string> format;
  std::optional<std::string> video_encoder;
  std::optional<std::uint32_t> video_bitrate;
  std::optional<std::uint32_t> min_bitrate;
  std::optional<std::uint32_t> max_bitrate;
  std::optional<std::string> rc_mode;
  std::optional<std::uint32_t> crf;
  std::optional<std::string> resolution;
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> scaling_mode;
  std::optional<std::string> frame_rate;
  std::optional<std::uint32_t> gop_size;
  std::optional<std::string> preset;
  std::optional<std::string> profile;
  std::optional<std::string> tune;
  std::optional<std::string> color_space;
  std::optional<std::string> color_range;
  std::optional<std::uint32_t> bit_depth;
  std::optional<std::string> crop;
  std::optional<std::string> audio_encoder;
  std::optional<std::uint32_t> audio_bitrate;
  std::optional<std::uint32_t> audio_sample_rate;
  std::optional<std::uint32_t> audio_channels;
  std::optional<std::uint32_t> audio_bit_depth;
  std::optional<std::uint32_t> audio_quality;
  std::optional<std::vector<AudioTrackConfig>> audio_tracks;
  std::optional<AudioEncodingParams> default_audio_params;
  std::optional<bool> use_hardware_acceleration;
  std::optional<bool> use_ultra_fast_speed;
  std::optional<WatermarkConfig> watermark;
  bool operator==(const VideoConversionArgs&) const = default;
};

struct VideoCompressionArgs {
  std::string task_id;
  std::string input_path;
  std::optional<std::string> input_file_type;
  std::string output_path;
  std::optional<std::uint32_t> compression_ratio;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> bitrate;
  std::optional<std::string> frame_rate;
  std::optional<std::string> codec;
  std::optional<std::uint32_t> keyframe_interval;
  std::optional<std::uint32_t> color_depth;
  std::optional<std::string> aspect_ratio;
  std::optional<bool> remove_audio;
  std::optional<std::vector<AudioTrackConfig>> audio_tracks;
  std::optional<std::string> preset;
  std::optional<bool> use_hardware_acceleration;
  std::optional<bool> use_ultra_fast_speed;
  bool operator==(const VideoCompressionArgs&) const = default;
};

struct AudioConversionArgs {
  std::string task_id;
  std::string input_path;
  std::optional<std::string> input_file_type;
  std::optional<std::string> output_path;
  std::string format;
  std::optional<std::vector<AudioTrackConfig>> audio_tracks;
  std::optional<std::string> codec;
  std::optional<float> bitrate;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> bit_depth;
  std::optional<std::uint32_t> quality;
  std::optional<bool> use_hardware_acceleration;
  std::optional<bool> use_ultra_fast_speed;
  bool operator==(const AudioConversionArgs&) const = default;
};

// Object form only (flattened encoding). Written keys: task_id, input_path, input_file_type,
// output_path, the six encoding keys, format, remove_silence, silence_threshold, volume_gain.
struct AudioCompressionArgs {
  std::string task_id;
  std::string input_path;
  std::optional<std::string> input_file_type;
  std::string output_path;
  AudioEncodingParams encoding;  // flattened
  std::optional<std::string> format;
  std::optional<bool> remove_silence;
  std::optional<float> silence_threshold;
  std::optional<float> volume_gain;
  bool operator==(const AudioCompressionArgs&) const = default;
};

struct DenoiseFilterConfig {
  std::optional<bool> remove_low;
  std::optional<bool> remove_high;
  std::optional<bool> fft_denoise;
  std::optional<bool> noise_gate;
  std::optional<float> low_cutoff_hz;
  std::optional<float> high_cutoff_hz;
  std::optional<float> fft_nr;
  std::optional<float> fft_nf;
  std::optional<float> gate_threshold;
  std::optional<float> gate_ratio;
  std::optional<float> gate_attack_ms;
  std::optional<float> gate_release_ms;
  bool operator==(const DenoiseFilterConfig&) const = default;
};

struct DenoiseMediaArgs {
  std::string task_id;
  std::string input_path;
  std::optional<std::string> input_file_type;
  std::optional<std::string> output_path;
  std::optional<std::string> format;
  std::optional<std::string> engine;
  std::optional<DenoiseFilterConfig> filter;
  std::optional<bool> use_hardware_acceleration;
  std::optional<bool> use_ultra_fast_speed;
  bool operator==(const DenoiseMediaArgs&) const = default;
};

// task_id and output_path default to "" when not given; the array form reads from 7 elements.
struct ImageConversionParams {
  std::string task_id;
  std::string input_path;
  std::optional<std::string> input_file_type;
  std::string output_path;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string format;
  std::optional<std::string> image_encoder;
  std::optional<std::string> frame_rate;
  std::optional<std::uint32_t> quality;
  std::optional<bool> preserve_transparency;
  std::optional<std::string> color_mode;
  std::optional<double> dpi;
  std::optional<std::int32_t> loop_count;
  std::optional<std::uint32_t> frame_delay;
  std::optional<std::uint32_t> colors;
  std::optional<bool> preserve_extensions;
  std::optional<bool> sharpen;
  std::optional<bool> denoise;
  std::optional<WatermarkConfig> watermark;
  bool operator==(const ImageConversionParams&) const = default;
};

// The array form reads from 5 elements (output_path and every field after format may be left out).
struct GifConversionArgs {
  std::string task_id;
  std::string input_path;
  std::optional<std::string> input_file_type;
  std::optional<std::string> output_path;
  std::string format;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> frame_rate;
  std::optional<std::uint32_t> quality;
  std::optional<bool> preserve_transparency;
  std::optional<std::string> color_mode;
  std::optional<double> dpi;
  std::optional<std::int32_t> loop_count;
  std::optional<std::uint32_t> frame_delay;
  std::optional<std::uint32_t> colors;
  std::optional<bool> preserve_extensions;
  std::optional<bool> sharpen;
  std::optional<bool> denoise;
  std::optional<WatermarkConfig> watermark;
  bool operator==(const GifConversionArgs&) const = default;
};

struct ImageCompressionArgs {
  std::string task_id;
  std::string input_path;
  std::optional<std::string> input_file_type;
  std::string output_path;
  std::optional<std::uint32_t> quality;
  std::optional<std::string> format;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> color_mode;
  std::optional<std::uint32_t> colors;
  std::optional<bool> strip_metadata;
  std::optional<bool> keep_transparency;
  std::optional<double> dpi;
  std::optional<bool> crop_whitespace;
  bool operator==(const ImageCompressionArgs&) const = default;
};

// The task types, in the order of their tags (ipc/task_type_list.h).
enum class MediaTaskType : std::uint8_t {
#define NOLU_IPC_TASK_ENUMERATOR(Name, tag, Args) k##Name,
  NOLU_IPC_TASK_TYPES(NOLU_IPC_TASK_ENUMERATOR)
#undef NOLU_IPC_TASK_ENUMERATOR
};

#define NOLU_IPC_TASK_TYPE_VALUE(Name, tag, Args) MediaTaskType::k##Name,
inline constexpr MediaTaskType kMediaTaskTypes[] = {NOLU_IPC_TASK_TYPES(NOLU_IPC_TASK_TYPE_VALUE)};
#undef NOLU_IPC_TASK_TYPE_VALUE
inline constexpr std::size_t kMediaTaskTypeCount = std::size(kMediaTaskTypes);

// The argument record of a request, each record once. ConvertToVideo and Watermark both
// carry VideoConversionArgs; MediaTaskRequest::type tells them apart.
#define NOLU_IPC_TASK_ARGS_TYPE(Name, tag, Args) , Args
using MediaTaskArgs = detail::UniqueVariant<std::variant<> NOLU_IPC_TASK_TYPES(NOLU_IPC_TASK_ARGS_TYPE)>::type;
#undef NOLU_IPC_TASK_ARGS_TYPE

// The argument record a task type carries (TaskArgsOf<MediaTaskType::kCompressAudio> is
// AudioCompressionArgs), for code that must agree with the list at compile time.
template <MediaTaskType type>
struct TaskArgsOfType;
#define NOLU_IPC_TASK_ARGS_OF(Name, tag, Args)    \
  template <>                                     \
  struct TaskArgsOfType<MediaTaskType::k##Name> { \
    using type = Args;                            \
  };
NOLU_IPC_TASK_TYPES(NOLU_IPC_TASK_ARGS_OF)
#undef NOLU_IPC_TASK_ARGS_OF
template <MediaTaskType type>
using TaskArgsOf = typename TaskArgsOfType<type>::type;

// The alternative of MediaTaskArgs that a task type's record is.
template <MediaTaskType type>
inline constexpr std::size_t kTaskArgsIndex = detail::AlternativeIndex<TaskArgsOf<type>, MediaTaskArgs>::value;

// One media job: JSON {"type": tag, "args": record}. Build it with make_media_task_request so
// that type and args agree.
struct MediaTaskRequest {
  MediaTaskType type = MediaTaskType::kConvertToAudio;
  MediaTaskArgs args;
  bool operator==(const MediaTaskRequest&) const = default;
};

// The request for a type; fails when the args do not belong to the type.
Result<MediaTaskRequest> make_media_task_request(MediaTaskType type, MediaTaskArgs args);

// Reads the stored text of a queue row (text path: errors with " at line L column C").
Result<MediaTaskRequest> parse_media_task_request(std::string_view stored_text);

// The text stored in a queue row: {"type":TAG,"args":{...}}. Fails with
// "non-finite value in required float field `KEY` of NAME" when a required 32-bit float
// (a watermark's font_size, scale or opacity) is not finite: written as null, the row could
// never be read back.
Result<std::string> write_media_task_request(const MediaTaskRequest& request);

#define NOLU_IPC_TASK_TAG_TEXT(Name, tag, Args) std::string_view(tag),
inline constexpr std::string_view kMediaTaskTags[] = {NOLU_IPC_TASK_TYPES(NOLU_IPC_TASK_TAG_TEXT)};
#undef NOLU_IPC_TASK_TAG_TEXT

// The tag text of a request, the tag text and the variant name of a task type (the list's
// second and first columns), and the type of a tag text (exact match). A tag is spelled only
// in the list: code that names a type's tag asks task_type_text, which also serves constant
// tables.
std::string_view task_type(const MediaTaskRequest& request);
constexpr std::string_view task_type_text(MediaTaskType type) { return kMediaTaskTags[static_cast<std::size_t>(type)]; }
std::string_view task_variant_name(MediaTaskType type);
std::optional<MediaTaskType> task_type_from_text(std::string_view tag);

// The task_id of the argument record.
const std::string& task_id(const MediaTaskRequest& request);

// For people only: "ConvertToVideo(VideoConversionArgs { task_id: \"t\", ... })".
std::string describe_media_task_request(const MediaTaskRequest& request);

}  // namespace nolu::ipc
