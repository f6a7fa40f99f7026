// Video conversion against the ffmpeg program, in the same run: a generated 1280x720
// 30 fps 20 s H.264/AAC clip converted to H.264 (libx264 with the preset and CRF our
// defaults resolve to: "slow", 23) and AAC 128k. Each side runs in a child process of
// its own; wall time, CPU time and peak memory are printed, best of the rounds.
// Aim: wall-time ratio at most 1.05 (the encoder is the limit).
//
//   bench_video [rounds]      rounds per side (default 1)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "base/log.h"
#include "support/bench_setup.h"
#include "transcode/video_conversion.h"

namespace {
namespace fs = std::filesystem;
using nolu::bench::Measurement;

Measurement run_ours(const fs::path& input, const fs::path& output) {
  return nolu::bench::measure_child([&] {
    nolu::log::Options quiet;
    quiet.to_stdout = false;
    (void)nolu::log::init(quiet);
    av_log_set_level(AV_LOG_ERROR);  // as the ffmpeg side runs
    nolu::transcode::VideoConversionRequest request;
    request.input_path = input.string();
    request.output_path = output.string();
    request.format = "mp4";
    nolu::ipc::AudioEncodingParams audio;
    audio.codec = "aac";
    audio.bitrate = 128.0f;
    request.default_audio_params = audio;
    std::FILE* diagnostics = std::freopen("/dev/null", "w", stderr);  // the encoder line
    (void)diagnostics;
    auto details = nolu::transcode::convert_video(request, nolu::job::JobEvents{});
    return details.ok() ? 0 : 1;
  });
}

Measurement run_theirs(const fs::path& input, const fs::path& output) {
  return nolu::bench::run_ffmpeg({"-i", input.string(), "-map", "0:a", "-map", "0:v", "-c:v", "libx264", "-preset",
                                  "slow", "-crf", "23", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
                                  output.string()});
}

void print_row(const char* name, const Measurement& ours, const Measurement& theirs, double aim) {
  const double ratio = ours.seconds / theirs.seconds;
  std::printf("%-26s wall ours %7.2f s  ffmpeg %7.2f s  ratio %5.2f %-7s cpu ratio %5.2f  "
              "peak memory ours %6.1f MiB  ffmpeg %6.1f MiB\n",
              name, ours.seconds, theirs.seconds, ratio, nolu::bench::verdict(ratio <= aim, "(above)"),
              ours.cpu_seconds / theirs.cpu_seconds, ours.peak_kib / 1024.0, theirs.peak_kib / 1024.0);
}

bool compare_conversion(const fs::path& dir, const fs::path& input, int rounds) {
  Measurement ours_best, theirs_best;
  for (int i = 0; i < rounds; ++i) {
    fs::remove(dir / "ours.mp4");
    Measurement ours = run_ours(input, dir / "ours.mp4");
    Measurement theirs = run_theirs(input, dir / "ffmpeg.mp4");
    if (!ours.ok || !theirs.ok) {
      std::fprintf(stderr, "conversion: %s failed\n", ours.ok ? "ffmpeg" : "our conversion");
      return false;
    }
    nolu::bench::keep_best(ours_best, ours, i == 0);
    nolu::bench::keep_best(theirs_best, theirs, i == 0);
  }
  print_row("H.264/AAC to H.264/AAC", ours_best, theirs_best, 1.05);
  std::printf("%-26s sizes ours %.2f MiB  ffmpeg %.2f MiB\n", "", fs::file_size(dir / "ours.mp4") / 1048576.0,
              fs::file_size(dir / "ffmpeg.mp4") / 1048576.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = nolu::bench::count_argument(argc, argv, 1);
  const nolu::bench::TempFolder dir("video");
  if (!dir.ok()) return 1;
  const auto input = nolu::bench::make_fixture(
      dir.path(), {"input.mp4",
                   {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:duration=20", "-c:v", "libx264", "-preset", "veryfast",
                    "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k"}});
  std::printf("1280x720 30 fps 20 s H.264/AAC clip, best of %d round(s)\n", rounds);
  return input && compare_conversion(dir.path(), *input, rounds) ? 0 : 1;
}
