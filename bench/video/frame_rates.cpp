// The frame-rate cases of bench_video: a 25 fps and a 59.94 fps clip converted to MP4 with
// the frame rate the converter page sends (the media details' "25.00" and "59.94"),
// against the ffmpeg program at the same settings (libx264 "slow", CRF 23, AAC 128k, the
// source's rate). Beside the side-by-side figures it prints both outputs' frame counts
// and sizes: a judder or a lost half of the frames shows as a count off the source's.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/side_by_side.h"
#include "video/video_cases.h"

namespace nolu::bench::video {
namespace {

long frame_count(const std::filesystem::path& file) {
  const std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 '" +
      file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long n = -1;
  if (std::fscanf(pipe, "%ld", &n) != 1) n = -1;
  pclose(pipe);
  return n;
}

bool rate_case(const std::filesystem::path& dir, int runs, const std::string& rate, const std::string& page_rate) {
  const std::string seconds = std::to_string(full_or_quick(10, 3));
  const std::filesystem::path input = dir / ("rate_" + page_rate + ".mp4");
  if (!make_clip(input, {"-f",   "lavfi",   "-i",       "testsrc2=size=1280x720:rate=" + rate + ":duration=" + seconds,
                         "-f",   "lavfi",   "-i",       "sine=frequency=440:sample_rate=44100:duration=" + seconds,
                         "-c:v", "libx264", "-preset",  "veryfast",
                         "-crf", "18",      "-pix_fmt", "yuv420p",
                         "-c:a", "aac",     "-b:a",     "192k"}))
    return false;
  VideoCase c;
  c.name = "720p at " + page_rate + " fps, the page's rate text";
  c.job_kind = "convert-video";
  c.input = input;
  c.ours_output = dir / ("ours_rate_" + page_rate + ".mp4");
  c.theirs_output = dir / ("ffmpeg_rate_" + page_rate + ".mp4");
  c.job_args =
      nlohmann::json{{"task_id", "bench"},  {"input_path", input.string()}, {"output_path", c.ours_output.string()},
                     {"format", "mp4"},     {"frame_rate", page_rate},      {"audio_encoder", "aac"},
                     {"audio_bitrate", 128}}
          .dump();
  c.ffmpeg_args = {"-i",
                   input.string(),
                   "-map",
                   "0:a",
                   "-map",
                   "0:v",
                   "-c:v",
                   "libx264",
                   "-preset",
                   "slow",
                   "-crf",
                   "23",
                   "-pix_fmt",
                   "yuv420p",
                   "-c:a",
                   "aac",
                   "-b:a",
                   "128k",
                   c.theirs_output.string()};
  const bool ok = run_case(c, runs);
  std::printf("  frames: source %ld, ours %ld, ffmpeg %ld; sizes: ours %llu B, ffmpeg %llu B\n", frame_count(input),
              frame_count(c.ours_output), frame_count(c.theirs_output),
              static_cast<unsigned long long>(file_size_of(c.ours_output).value_or(0)),
              static_cast<unsigned long long>(file_size_of(c.theirs_output).value_or(0)));
  return ok;
}

}  // namespace

bool frame_rate_cases(const std::filesystem::path& dir, int runs) {
  const bool pal = rate_case(dir, runs, "25", "25.00");
  const bool ntsc = rate_case(dir, runs, "60000/1001", "59.94");
  return pal && ntsc;
}

}  // namespace nolu::bench::video
