// The compression case of bench_video: a 1920x1080 60 fps 20 s H.264/AAC clip (3 s in
// quick mode) compressed at 4 Mbit/s, kept at its size, against the ffmpeg program with
// the settings the job resolves to: libx264 "medium", 4000k with a 4000k ceiling, an
// 8000k buffer and 2000k tolerance, key frames every 250 frames; AAC 128k.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/side_by_side.h"
#include "video/video_cases.h"

namespace nolu::bench::video {

bool compression_case(const std::filesystem::path& dir, int runs) {
  const std::string seconds = std::to_string(full_or_quick(20, 3));
  const std::filesystem::path input = dir / "fhd60.mp4";
  if (!make_clip(input, {"-f",   "lavfi",   "-i",       "testsrc2=size=1920x1080:rate=60:duration=" + seconds,
                         "-f",   "lavfi",   "-i",       "sine=frequency=440:sample_rate=44100:duration=" + seconds,
                         "-c:v", "libx264", "-preset",  "veryfast",
                         "-b:v", "12000k",  "-pix_fmt", "yuv420p",
                         "-c:a", "aac",     "-b:a",     "192k"}))
    return false;
  VideoCase c;
  c.name = "1080p60 compression at 4 Mbit/s";
  c.job_kind = "compress-video";
  c.input = input;
  c.ours_output = dir / "ours_fhd60.mp4";
  c.theirs_output = dir / "ffmpeg_fhd60.mp4";
  c.job_args = nlohmann::json{{"task_id", "bench"},
                              {"input_path", input.string()},
                              {"output_path", c.ours_output.string()},
                              {"bitrate", 4000},
                              {"audio_tracks", nlohmann::json::array({{{"bitrate", 128}}})}}
                   .dump();
  c.ffmpeg_args = {"-i",
                   input.string(),
                   "-c:v",
                   "libx264",
                   "-preset",
                   "medium",
                   "-b:v",
                   "4000k",
                   "-maxrate",
                   "4000k",
                   "-bufsize",
                   "8000k",
                   "-bt",
                   "2000k",
                   "-g",
                   "250",
                   "-x264-params",
                   "vbv-maxrate=4000:vbv-bufsize=8000:keyint=250",
                   "-c:a",
                   "aac",
                   "-b:a",
                   "128k",
                   c.theirs_output.string()};
  return run_case(c, runs);
}

}  // namespace nolu::bench::video
