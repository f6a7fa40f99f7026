/*
 * Gives the job tests a recorder for events and small inputs generated by FFmpeg's lavfi sources.
 * A job appends its events to the log through a sink, and the same log answers the job's question
 * whether to cancel, so a cancel can depend on what was already emitted.
 */
#include "transcode/job_fixtures.h"

#include <algorithm>

#include "support/test_env.h"

namespace nolu::transcode::testing {

// Both callbacks hold a pointer to this log, so it must outlive the sink and stay where it is. The
// fourth argument of an event is dropped.
job::JobEvents EventLog::sink() {
  job::JobEvents sink;
  sink.emit = [this](std::string_view type, std::optional<double> progress, std::optional<std::string> path,
                     std::optional<std::string>) {
    events.push_back({std::string(type), progress, std::move(path)});
  };
  sink.cancelled = [this] { return cancelled(); };
  return sink;
}

bool EventLog::cancelled() const {
  if (!cancel_mid_file) return false;
  // An event without progress never counts, since an empty optional is not greater than 0.0.
  return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) { return e.progress > 0.0; });
}

std::filesystem::path tone_file(const std::string& extension, int sample_rate, int channels, double seconds,
                                const std::vector<std::string>& codec_args) {
  std::vector<std::string> args = {
      "-f",  "lavfi",
      "-i",  "sine=frequency=440:sample_rate=" + std::to_string(sample_rate) + ":duration=" + std::to_string(seconds),
      "-ac", std::to_string(channels)};
  // Added after the input, so FFmpeg reads them as output options.
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  return nolu::testing::media_fixture("tone_" + std::to_string(sample_rate) + "." + extension, args);
}

// Noise within ±0.05 for three seconds, with a 440 Hz tone of amplitude 0.5 from second 1. The
// commas are escaped because the filter parser would split there.
std::filesystem::path noisy_tone_wav() {
  return nolu::testing::media_fixture(
      "noisy_tone.wav",
      {"-f", "lavfi", "-i", "aevalsrc=0.05*(2*random(0)-1)+if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=3"});
}

// The first second is pure digital silence, and -ac 2 makes the mono source stereo.
std::filesystem::path silence_then_tone_wav() {
  return nolu::testing::media_fixture(
      "silence_then_tone.wav",
      {"-f", "lavfi", "-i", "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=3", "-ac", "2"});
}

std::filesystem::path video_only_mp4() {
  return nolu::testing::media_fixture(
      "video_only.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}

}  // namespace nolu::transcode::testing
