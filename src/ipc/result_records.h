// Other command results and event payloads: written only, every key in field order, absent
// values and non-finite floats as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nolu::ipc {

// Result of check_hardware_acceleration.
struct HardwareEncoderSupport {
  bool h264_hardware = false;
  bool hevc_hardware = false;
  bool prores_hardware = false;
  bool operator==(const HardwareEncoderSupport&) const = default;
};

// Result of run_self_check.
struct SelfCheckReport {
  bool fs_permission = false;
  std::optional<std::string> fs_error;
  bool operator==(const SelfCheckReport&) const = default;
};

// Result of prepare_video_for_web_playback (key playPath).
struct WebPlaybackPreparation {
  std::string play_path;
  bool prepared = false;
  std::string reason;
  bool operator==(const WebPlaybackPreparation&) const = default;
};

// Payload of player-state-update from the audio player.
struct AudioPlayerStateUpdate {
  std::optional<std::string> instance_id;
  double position = 0;
  double duration = 0;
  std::string state;  // "playing" or "paused"
  float volume = 1;
  bool operator==(const AudioPlayerStateUpdate&) const = default;
};

// Payload of player-state-update from the video player.
struct VideoPlayerStateUpdate {
  double position = 0;
  double duration = 0;
  std::string state;
  float volume = 1;
  bool operator==(const VideoPlayerStateUpdate&) const = default;
};

// Payload of video-frame.
struct VideoFrameUpdate {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string data_base64;
  bool operator==(const VideoFrameUpdate&) const = default;
};

// Payload of media_task_event (all eight keys always written).
struct MediaTaskEvent {
  std::string task_id;
  std::string task_type;
  std::string file_type;
  std::string event_type;  // "progress", "complete" or "error"
  std::optional<double> progress;
  std::optional<std::string> output_path;
  std::optional<std::uint64_t> output_size;
  std::optional<std::string> error_message;
  bool operator==(const MediaTaskEvent&) const = default;
};

// One entry of get_task_history (13 keys).
struct TaskHistoryItem {
  std::string id;
  std::string task_type;
  std::string media_type;
  std::string status;
  std::string input_path;
  std::optional<std::string> output_path;
  std::optional<std::int64_t> output_size;
  std::optional<std::string> output_duration;
  std::optional<std::string> title;
  std::optional<std::string> thumbnail;
  std::int64_t created_at = 0;
  std::int64_t finished_at = 0;
  std::optional<std::string> error_message;
  bool operator==(const TaskHistoryItem&) const = default;
};

// One entry of get_my_files: the 13 history keys, then is_favorite (always false).
struct MyFileItem {
  TaskHistoryItem item;  // flattened
  bool is_favorite = false;
  bool operator==(const MyFileItem&) const = default;
};

// Keys: shouldForceUpdate, effectiveFailCount, lastSuccessAtMs.
struct UpdaterGuardStatus {
  bool should_force_update = false;
  std::int64_t effective_fail_count = 0;
  std::optional<std::int64_t> last_success_at_ms;
  bool operator==(const UpdaterGuardStatus&) const = default;
};

}  // namespace nolu::ipc
