// The in-process media probe against the ffprobe program on the same 20 generated files
// in the same run: per file the best of the rounds on each side and their ratio, then
// the 95th percentile of our times. Aim: p95 under 25 ms and at least 5x faster than
// ffprobe on every file. ffprobe's time includes its process start, as the page's
// alternative would; ours is the call alone, with FFmpeg already initialised.
//
//   bench_probe [rounds]      rounds per file and side (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "media/media_probe.h"
#include "support/bench_setup.h"

namespace {
namespace fs = std::filesystem;
using nolu::bench::Fixture;

std::vector<Fixture> fixtures() {
  std::vector<Fixture> list;
  const char* sizes[] = {"320x240", "640x360", "1280x720", "1920x1080"};
  for (int i = 0; i < 4; ++i) {
    const std::string video = std::string("testsrc2=size=") + sizes[i] + ":rate=25:duration=3";
    list.push_back({"video" + std::to_string(i) + ".mp4",
                    {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=duration=3", "-c:v", "libx264",
                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}});
    list.push_back({"video" + std::to_string(i) + ".mkv",
                    {"-f", "lavfi", "-i", video, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}});
    list.push_back({"still" + std::to_string(i) + ".png", {"-f", "lavfi", "-i", video, "-frames:v", "1"}});
  }
  for (const char* ext : {"wav", "mp3", "flac", "ogg"})
    list.push_back({std::string("audio.") + ext, {"-f", "lavfi", "-i", "sine=duration=5"}});
  list.push_back({"still.jpg", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1"}});
  list.push_back({"anim.gif", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=2"}});
  list.push_back({"video.webm", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v",
                                 "libvpx", "-deadline", "realtime"}});
  list.push_back({"still.webp", {"-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1"}});
  return list;
}

double best_ours(const fs::path& path, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto probe = nolu::media::probe_media_details(path.string());
    const double s = nolu::bench::seconds_since(start);
    if (!probe.ok()) return -1;
    best = std::min(best, s);
  }
  return best;
}

double best_ffprobe(const fs::path& path, int rounds) {
  double best = 1e9;
  std::fflush(stdout);  // the child must not write our buffered lines again
  for (int i = 0; i < rounds; ++i) {
    auto m = nolu::bench::measure_child([&] {
      std::freopen("/dev/null", "w", stdout);
      return nolu::bench::exec_program(
          {"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", path.string()});
    });
    if (!m.ok) return -1;
    best = std::min(best, m.seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = nolu::bench::count_argument(argc, argv, 5);
  av_log_set_level(AV_LOG_QUIET);
  const nolu::bench::TempFolder dir("probe");
  if (!dir.ok()) return 1;
  std::vector<double> ours_times;
  double worst_ratio = 1e9;
  bool ok = true;
  for (const auto& f : fixtures()) {
    const auto path = nolu::bench::make_fixture(dir.path(), f);
    if (!path) {
      ok = false;
      continue;
    }
    const double ours = best_ours(*path, rounds);
    const double theirs = best_ffprobe(*path, rounds);
    if (ours < 0 || theirs < 0) {
      std::fprintf(stderr, "probe: %s failed on the %s side\n", f.name.c_str(), ours < 0 ? "our" : "ffprobe");
      ok = false;
      continue;
    }
    ours_times.push_back(ours);
    worst_ratio = std::min(worst_ratio, theirs / ours);
    std::printf("%-14s ours %8.2f ms  ffprobe %8.2f ms  %6.1fx faster\n", f.name.c_str(), ours * 1e3, theirs * 1e3,
                theirs / ours);
  }
  if (ours_times.empty()) return 1;
  std::sort(ours_times.begin(), ours_times.end());
  const std::size_t p95_index = std::min(ours_times.size() - 1, (ours_times.size() * 95 + 99) / 100 - 1);
  const double p95 = ours_times[p95_index] * 1e3;
  std::printf("files %zu  p95 ours %.2f ms %s  slowest ratio %.1fx %s\n", ours_times.size(), p95,
              nolu::bench::verdict(p95 < 25, "(above 25 ms)"), worst_ratio,
              nolu::bench::verdict(worst_ratio >= 5, "(below 5x)"));
  return ok ? 0 : 1;
}
