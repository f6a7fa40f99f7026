// Video conversion and compression against the ffmpeg program, in the same run, both
// sides as whole processes (our side is `nolu-job`, the queue's job for that task) in
// alternating runs, medians counted: a 1280x720 30 fps 20 s H.264/AAC clip to H.264
// (libx264 "slow", CRF 23, the job's defaults) with AAC 128k; a 3840x2160 HEVC 5 s clip to
// the same; and the compression case of compress.cpp (1080p60 20 s at 4 Mbit/s). Printed
// and tabled: both commands, wall and CPU time, peak memory, output sizes and the PSNR of
// each output against its source; and the frame-rate cases of frame_rates.cpp (25 and
// 59.94 fps at the page's rate text, frame counts and sizes beside ffmpeg's), and the
// small colour, shape, rate-marker and damaged-file cases of colour_shape_rate.cpp and the
// page's compressions of page_compressions.cpp (sizes and SSIM beside ffmpeg's), and what
// each job keeps of shape, frames, clock, tracks and channels (kept_as_asked.cpp). Aim: wall
// at most 0.95 of ffmpeg's, CPU at most 1.02, sizes within 1 %, PSNR within 0.1 dB. Quick
// mode (BENCH_QUICK=1) shortens the clips.
//
//   bench_video [runs]      runs per side (default 5)
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bench_setup.h"
#include "support/side_by_side.h"
#include "video/video_cases.h"

namespace nolu::bench::video {
namespace fs = std::filesystem;

bool make_clip(const fs::path& clip, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.push_back(clip.string());
  std::fflush(stdout);
  if (run_ffmpeg(all).ok) return true;
  std::fprintf(stderr, "could not make %s with ffmpeg\n", clip.filename().c_str());
  return false;
}

bool run_case(const VideoCase& c, int runs) {
  Side ours = job_process(c.job_kind, c.job_args);
  Side theirs = ffmpeg_side(c.ffmpeg_args);
  const PairRuns pair = run_alternating(ours, theirs, runs, [&] { fs::remove(c.ours_output); });
  const InputInfo in = describe_input(c.input);
  print_pair(c.name, in, pair, 0.95, 1.02);
  if (!pair.ok()) return false;
  TableRow row = pair_row("video", c.name, pair, in);
  const auto ours_size = file_size_of(c.ours_output), theirs_size = file_size_of(c.theirs_output);
  row.ours_size = size_text(ours_size);
  row.theirs_size = size_text(theirs_size);
  const double size_change = ours_size && theirs_size ? 100.0 * (double(*ours_size) / double(*theirs_size) - 1) : NAN;
  if (c.quality == VideoCase::Quality::Ssim) {
    const double ours_ssim = video_ssim(c.ours_output, c.input), theirs_ssim = video_ssim(c.theirs_output, c.input);
    row.quality = "SSIM " + fixed(ours_ssim, 4) + " / " + fixed(theirs_ssim, 4);
    std::printf("  output   ours %s  ffmpeg %s (%+.2f %%)  SSIM ours %.4f  ffmpeg %.4f\n", row.ours_size.c_str(),
                row.theirs_size.c_str(), size_change, ours_ssim, theirs_ssim);
  } else {
    const double ours_psnr = video_psnr(c.ours_output, c.input), theirs_psnr = video_psnr(c.theirs_output, c.input);
    row.quality = "PSNR " + fixed(ours_psnr, 2) + " / " + fixed(theirs_psnr, 2) + " dB";
    std::printf("  output   ours %s  ffmpeg %s (%+.2f %%, aim within 1 %%)  PSNR ours %.2f dB  ffmpeg %.2f dB\n",
                row.ours_size.c_str(), row.theirs_size.c_str(), size_change, ours_psnr, theirs_psnr);
  }
  record_row(row);
  return true;
}

namespace {

// x264 "slow" CRF 23 with AAC 128k: what a conversion task without encoder settings uses.
bool conversion_case(const std::string& name, const fs::path& dir, const std::string& clip_name,
                     const std::vector<std::string>& clip_args, int runs) {
  const fs::path input = dir / clip_name;
  if (!make_clip(input, clip_args)) return false;
  VideoCase c;
  c.name = name;
  c.job_kind = "convert-video";
  c.input = input;
  c.ours_output = dir / ("ours_" + input.stem().string() + ".mp4");
  c.theirs_output = dir / ("ffmpeg_" + input.stem().string() + ".mp4");
  c.job_args =
      nlohmann::json{{"task_id", "bench"}, {"input_path", input.string()}, {"output_path", c.ours_output.string()},
                     {"format", "mp4"},    {"audio_encoder", "aac"},       {"audio_bitrate", 128}}
          .dump();
  // The job writes the sound first, as -map 0:a -map 0:v does.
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
  return run_case(c, runs);
}

std::vector<std::string> clip(const std::string& size, int rate, int seconds, const std::vector<std::string>& codec) {
  const std::string d = std::to_string(seconds);
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + d,
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + d};
  args.insert(args.end(), codec.begin(), codec.end());
  return args;
}

}  // namespace
}  // namespace nolu::bench::video

int main(int argc, char** argv) {
  namespace bench = nolu::bench;
  namespace video = nolu::bench::video;
  const int runs = bench::run_count(argc, argv, 5);
  const bench::TempFolder dir("video");
  if (!dir.ok()) return 1;
  const int hd_seconds = bench::full_or_quick(20, 3), uhd_seconds = bench::full_or_quick(5, 1);
  bool ok = video::conversion_case("720p30 H.264 to x264 slow CRF 23 + AAC", dir.path(), "hd720.mp4",
                                   video::clip("1280x720", 30, hd_seconds,
                                               {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt",
                                                "yuv420p", "-c:a", "aac", "-b:a", "192k"}),
                                   runs);
  ok = video::conversion_case("4K HEVC to H.264 slow CRF 23 + AAC", dir.path(), "uhd.mkv",
                              video::clip("3840x2160", 30, uhd_seconds,
                                          {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                                           "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k"}),
                              runs) &&
       ok;
  ok = video::compression_case(dir.path(), runs) && ok;
  ok = video::frame_rate_cases(dir.path(), runs) && ok;
  ok = video::colour_shape_rate_cases(dir.path(), runs) && ok;
  ok = video::page_compression_cases(dir.path(), runs) && ok;
  ok = video::kept_as_asked_cases(dir.path()) && ok;
  return ok ? 0 : 1;
}
