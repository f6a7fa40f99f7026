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
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "imaging/thumbnail.h"
#include "media/ffmpeg_loader.h"
#include "support/bench_setup.h"

namespace {
namespace fs = std::filesystem;
using nolu::bench::Fixture;
using nolu::bench::seconds_since;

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
  const int rounds = nolu::bench::count_argument(argc, argv, 5);
  av_log_set_level(AV_LOG_QUIET);
  if (!nolu::media::ffmpeg_init_once().ok()) return 1;
  const nolu::bench::TempFolder dir("thumb");
  if (!dir.ok()) return 1;
  bool ok = true;
  for (const auto& f : fixtures()) {
    const auto path = nolu::bench::make_fixture(dir.path(), f);
    if (!path) {
      ok = false;
      continue;
    }
    const Ours ours = best_ours(*path, dir / "cache", rounds);
    std::fflush(stdout);
    const double theirs = best_ffmpeg(*path, dir / "ffmpeg_thumb.jpg", rounds);
    if (ours.cold < 0 || theirs < 0) {
      std::fprintf(stderr, "thumb: %s failed on the %s side\n", f.name.c_str(), ours.cold < 0 ? "our" : "ffmpeg");
      ok = false;
      continue;
    }
    std::printf("%-16s cold %7.2f ms %s  cached %6.3f ms %s  ffmpeg %7.2f ms  %5.1fx\n", f.name.c_str(),
                ours.cold * 1e3, nolu::bench::verdict(ours.cold < 0.3, "(above 300 ms)"), ours.cached * 1e3,
                nolu::bench::verdict(ours.cached < 0.05, "(above 50 ms)"), theirs * 1e3, theirs / ours.cold);
  }
  return ok ? 0 : 1;
}
