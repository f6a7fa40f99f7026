// Media fixtures and an in-memory event sink for the transcode tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "job/job_events.h"

namespace nolu::transcode::testing {

struct RecordedEvent {
  std::string type;
  std::optional<double> progress;
  std::optional<std::string> output_path;
};

// Records every event. With `cancel_mid_file` the job counts as cancelled once it has
// reported progress beyond the start (FFmpeg polls the check too, so calls are not counted).
struct EventLog {
  std::vector<RecordedEvent> events;
  bool cancel_mid_file = false;
  bool cancelled() const;
  job::JobEvents sink();
};

// A 440 Hz tone of `seconds` (amplitude 1/8), made with the ffmpeg program.
std::filesystem::path tone_file(const std::string& extension, int sample_rate, int channels, double seconds,
                                const std::vector<std::string>& codec_args = {});

// 3 s at 44.1 kHz: white noise (amplitude 0.05) throughout, a 440 Hz tone (0.5) from 1 s on.
std::filesystem::path noisy_tone_wav();

// 3 s at 44.1 kHz stereo: 1 s of silence, then 2 s of a 440 Hz tone (0.5).
std::filesystem::path silence_then_tone_wav();

// 1 s of video only.
std::filesystem::path video_only_mp4();

}  // namespace nolu::transcode::testing
