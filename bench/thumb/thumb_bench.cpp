// Thumbnail times: cold (a fresh service, so the picture is decoded, scaled, encoded and
// written) and cached (the same request again), against the ffmpeg program making the same
// 320-wide cover thumbnail of the same file in the same run. Aim: cold under 300 ms for a
// 1080p H.264 file, cached under 50 ms. ffmpeg's time includes its process start, as a
// thumbnail made by running it would.
//
//   bench_thumb [rounds]      rounds per file and side (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "imaging/thumbnail.h"
#include "media/ffmpeg_loader.h"
#include "support/child_measure.h"

namespace {
namespace fs = std::filesystem;

struct Fixture {
  std::string name;
  std::vector<std::string> args;  // ffmpeg arguments before the output path
};

std::vector<Fixture> fixtures() {
  const std::string hd = "testsrc2=size=1920x1080:rate=25:duration=3";
  return {
      {"h264_1080p.mp4", {"-f", "lavfi", "-i", hd, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"}},
      {"hevc_1080p.mkv", {"-f", "lavfi", "-i", hd, "-c:v", "libx265", "-x265-params", "log-level=error", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}},
      {"still_1080p.jpg", {"-f", "lavfi", "-i", hd, "-frames:v", "1", "-q:v", "3"}},
      {"still_1080p.png", {"-f", "lavfi", "-i", hd, "-frames:v", "1"}},
  };
}

const nolu::ipc::ThumbnailOptions kCover320{.width = 320, .height = std::nullopt, .fit_mode = "cover"};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Ours {
  double cold = 1e9;
  double cached = 1e9;
};

// Best of the rounds; a negative time when a request failed or gave nothing.
Ours best_ours(const fs::path& file, const fs::path& cache, int rounds) {
  Ours best;
  for (int i = 0; i < rounds; ++i) {
    nolu::imaging::ThumbnailService service(cache);
    auto start = std::chrono::steady_clock::now();
    auto cold = service.generate(file.string(), kCover320);
    const double cold_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    auto cached = service.generate(file.string(), kCover320);
    const double cached_s = seconds_since(start);
    if (!cold.ok() || !*cold || !cached.ok() || !*cached) return {-1, -1};
    best.cold = std::min(best.cold, cold_s);
    best.cached = std::min(best.cached, cached_s);
  }
  return best;
}

double best_ffmpeg(const fs::path& file, const fs::path& out, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto m = nolu::bench::run_ffmpeg({"-i", file.string(), "-frames:v", "1", "-vf",
                                      "scale=320:-1:flags=lanczos", "-q:v", "5", out.string()});
    if (!m.ok) return -1;
    best = std::min(best, m.seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  av_log_set_level(AV_LOG_QUIET);
  if (!nolu::media::ffmpeg_init_once().ok()) return 1;
  const fs::path dir = fs::temp_directory_path() / ("nolu-bench-thumb-" + std::to_string(getpid()));
  fs::create_directories(dir);
  bool ok = true;
  for (const auto& f : fixtures()) {
    std::vector<std::string> args = f.args;
    args.push_back((dir / f.name).string());
    std::fflush(stdout);
    if (!nolu::bench::run_ffmpeg(args).ok) {
      std::fprintf(stderr, "thumb: could not make %s\n", f.name.c_str());
      ok = false;
      continue;
    }
    const Ours ours = best_ours(dir / f.name, dir / "cache", rounds);
    std::fflush(stdout);
    const double theirs = best_ffmpeg(dir / f.name, dir / "ffmpeg_thumb.jpg", rounds);
    if (ours.cold < 0 || theirs < 0) {
      std::fprintf(stderr, "thumb: %s failed on the %s side\n", f.name.c_str(), ours.cold < 0 ? "our" : "ffmpeg");
      ok = false;
      continue;
    }
    std::printf("%-16s cold %7.2f ms %s  cached %6.3f ms %s  ffmpeg %7.2f ms  %5.1fx\n", f.name.c_str(),
                ours.cold * 1e3, ours.cold < 0.3 ? "(ok)" : "(above 300 ms)", ours.cached * 1e3,
                ours.cached < 0.05 ? "(ok)" : "(above 50 ms)", theirs * 1e3, theirs / ours.cold);
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
