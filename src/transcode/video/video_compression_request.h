// The request of a "compress-video" task, settled once: the queued task, the direct command
// and the developer runner all take theirs from here. It sits below the job and its encoder
// set-up, so both read it without reaching back up to the job's header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipc/media_records.h"
#include "ipc/task_records.h"

namespace nolu::transcode {

// The sound a compression carries, settled from remove_audio and audio_tracks.
struct CompressAudioChoice {
  bool included = true;  // false with remove_audio or an empty track list
  // The first listed track; none: the input's best audio stream, encoded with the defaults.
  std::optional<ipc::AudioTrackConfig> first;
  // Every entry after the first: each becomes a track of its own, as the source had them.
  std::vector<ipc::AudioTrackConfig> further;
  bool operator==(const CompressAudioChoice&) const = default;
};

// What the compression job reads. The picture's wishes keep the record's types: the job's
// start line shows them as the page sent them, and the encoder set-up tells "not asked"
// from any value.
struct VideoCompressionRequest {
  std::string input_path;
  std::string output_path;  // wanted; a free name beside it is taken
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> bitrate;  // kbit/s
  std::optional<std::string> frame_rate;
  std::optional<std::string> codec;
  std::optional<std::uint32_t> keyframe_interval;
  std::optional<std::uint32_t> color_depth;
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> preset;
  std::optional<bool> use_hardware_acceleration;
  std::optional<bool> use_ultra_fast_speed;
  CompressAudioChoice audio;
  bool operator==(const VideoCompressionRequest&) const = default;
};

// Never fails today; the Result keeps every task's settling alike. The task id, the file
// type and compression_ratio are not the job's business and are dropped.
Result<VideoCompressionRequest> video_compression_request(const ipc::VideoCompressionArgs& args);

}  // namespace nolu::transcode
