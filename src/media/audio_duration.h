// How long the audio of a file lasts: the container's and the stream's claims, corrected
// by the end of the last audio packet.
#pragma once

#include <future>
#include <optional>
#include <string>

#include "base/result.h"

namespace nolu::media {

inline constexpr const char* kAudioDecodeLogTarget = "nolu_lib::media_common::audio_decode";

// Seconds; fails with the init text or "无法打开输入文件: {e}". A file without audio gives
// the container duration or 0.
Result<double> probe_audio_duration(const std::string& path);

// The same probe started beside a job that opens the file too: opened() gives the two
// opens' outcome (the first open's failure first, with the init text before both), and
// seconds(), once opened() succeeded, waits for the last packet's end and gives the
// duration. The duration line is logged as soon as it is known, also when nobody asks.
//
// Threads: both opens and the packet read run on threads of the probe's own; opened()
// and seconds() are for the one thread that started it. The destructor waits for them.
class AudioDurationProbe {
 public:
  static AudioDurationProbe start(const std::string& path);
  Status opened();
  double seconds();

 private:
  AudioDurationProbe() = default;

  std::optional<std::string> init_failure_;
  std::shared_future<Result<double>> metadata_;
  std::future<Status> tail_opened_;
  std::future<std::optional<double>> selected_;
  std::optional<Status> opened_;
  std::optional<double> seconds_;
};

// The metadata duration from the best audio stream's duration (seconds, when above 0)
// and the container duration in microseconds.
double metadata_audio_duration(std::optional<double> stream_seconds, std::int64_t container_us);

// The final choice between the metadata duration and the packet tail.
double select_audio_duration(double metadata, std::optional<double> packet_tail);

// Number forms of the duration log line: shortest ("12", "12.5") and debug ("12.0").
std::string shortest_number(double value);
std::string debug_number(double value);

}  // namespace nolu::media
