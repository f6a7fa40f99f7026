// Animated GIF against the ffmpeg program with palettegen/paletteuse, in the same run: a
// generated 5 s 480x270 15 fps clip to a GIF at 15 fps and the same size. Each side runs
// in a child process of its own; wall time, file size and the SSIM of each GIF against the
// source (ffmpeg's ssim filter) are printed. Aim: SSIM at least 0.90 and at least
// palettegen's, at most 2x its time.
//
//   bench_gif [rounds]      rounds per side (default 1)
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "base/log.h"
#include "imaging/animated_jobs.h"
#include "support/child_measure.h"

namespace {
namespace fs = std::filesystem;
using nolu::bench::Measurement;

Measurement run_ours(const fs::path& input, const fs::path& output) {
  return nolu::bench::measure_child([&] {
    nolu::log::Options quiet;
    quiet.to_stdout = false;
    (void)nolu::log::init(quiet);
    av_log_set_level(AV_LOG_ERROR);
    nolu::ipc::GifConversionArgs args;
    args.task_id = "bench";
    args.input_path = input.string();
    args.output_path = output.string();
    args.format = "gif";
    args.width = 480;
    args.frame_rate = "15";
    auto details = nolu::imaging::animated_gif_pipeline(args, nolu::transcode::JobEvents{});
    if (!details.ok()) std::fprintf(stderr, "our GIF failed: %s\n", details.error().c_str());
    return details.ok() ? 0 : 1;
  });
}

Measurement run_theirs(const fs::path& input, const fs::path& output) {
  return nolu::bench::run_ffmpeg({"-i", input.string(), "-vf",
                                  "fps=15,scale=480:-1:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse",
                                  output.string()});
}

std::string output_of(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The mean SSIM of `gif` against `source`, read from ffmpeg's summary line. Frame i of the
// GIF is compared with source frame i: both sides keep one frame per source frame, but a
// GIF stores its times in centiseconds (15 fps: 0, 7, 13 cs, or 0, 7, 13, 20 cs with 66 ms
// delays), and pairing by those times would put a GIF frame that starts a little before
// its source frame next to the previous source frame, measuring the clock instead of the
// pictures. Both streams are therefore renumbered in one time base of 1/15 s first.
double ssim_of(const fs::path& gif, const fs::path& source) {
  const std::string out = output_of("ffmpeg -hide_banner -nostdin -i '" + gif.string() + "' -i '" + source.string() +
                                    "' -lavfi '[0:v]settb=1/15,setpts=N,format=yuv420p[a];"
                                    "[1:v]fps=15,settb=1/15,setpts=N,format=yuv420p[b];[a][b]ssim' -f null - 2>&1");
  const std::size_t at = out.rfind("All:");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 4);
}

// The number of frames in `path`, as ffprobe counts them (the pairing above needs equal counts).
int frame_count(const fs::path& path) {
  return std::atoi(output_of("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                             "-of csv=p=0 '" + path.string() + "'").c_str());
}

int rounds_from(int argc, char** argv) {
  int rounds = 1;
  if (argc > 1) std::from_chars(argv[1], argv[1] + std::char_traits<char>::length(argv[1]), rounds);
  return std::max(rounds, 1);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = rounds_from(argc, argv);
  char pattern[] = "/tmp/nolu-bench-gif-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path input = dir / "input.mp4";
  bool ok = nolu::bench::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=480x270:rate=15:duration=5", "-c:v", "libx264",
                                     "-crf", "16", "-pix_fmt", "yuv420p", input.string()})
                .ok;
  if (!ok) std::fprintf(stderr, "could not make the input with ffmpeg\n");
  Measurement ours_best, theirs_best;
  for (int i = 0; ok && i < rounds; ++i) {
    fs::remove(dir / "ours.gif");
    Measurement ours = run_ours(input, dir / "ours.gif");
    Measurement theirs = run_theirs(input, dir / "ffmpeg.gif");
    ok = ours.ok && theirs.ok;
    nolu::bench::keep_best(ours_best, ours, i == 0);
    nolu::bench::keep_best(theirs_best, theirs, i == 0);
  }
  if (ok) {
    const double ratio = ours_best.seconds / theirs_best.seconds;
    const double ours_ssim = ssim_of(dir / "ours.gif", input);
    const double theirs_ssim = ssim_of(dir / "ffmpeg.gif", input);
    std::printf("5 s 480x270 15 fps clip to GIF, best of %d round(s)\n", rounds);
    std::printf("wall ours %.2f s  ffmpeg %.2f s  ratio %.2f %s\n", ours_best.seconds, theirs_best.seconds, ratio,
                ratio <= 2.0 ? "(ok)" : "(above 2)");
    std::printf("size ours %.1f KiB  ffmpeg %.1f KiB\n", fs::file_size(dir / "ours.gif") / 1024.0,
                fs::file_size(dir / "ffmpeg.gif") / 1024.0);
    std::printf("cpu ours %.2f s  ffmpeg %.2f s\n", ours_best.cpu_seconds, theirs_best.cpu_seconds);
    std::printf("frames ours %d  ffmpeg %d\n", frame_count(dir / "ours.gif"), frame_count(dir / "ffmpeg.gif"));
    std::printf("SSIM ours %.4f  ffmpeg %.4f %s\n", ours_ssim, theirs_ssim,
                ours_ssim >= 0.90 && ours_ssim >= theirs_ssim ? "(ok)" : "(below the aim)");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}
