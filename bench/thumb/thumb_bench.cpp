// Thumbnails against the ffmpeg program making the same 320-wide cover picture of the same
// file, in the same run:
//   processes    `nolu-dev thumb FILE` with an empty cache folder (decode, scale, encode,
//                write) against an ffmpeg run, alternating, medians counted
//   in-process   our service inside a running program: cold (a fresh service and cache)
//                and cached (the same request again), as the page's requests meet it.
// Aim: in-process cold under 300 ms for a 1080p H.264 file, cached under 50 ms.
//
//   bench_thumb [runs]      runs per file and side (default 5)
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
#include "support/side_by_side.h"

namespace {
namespace fs = std::filesystem;
namespace bench = nolu::bench;
using bench::Fixture;

std::vector<Fixture> fixtures() {
  const std::string hd = "testsrc2=size=1920x1080:rate=25:duration=3";
  return {
      {"h264_1080p.mp4", {"-f", "lavfi", "-i", hd, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"}},
      {"hevc_1080p.mkv",
       {"-f", "lavfi", "-i", hd, "-c:v", "libx265", "-x265-params", "log-level=error", "-preset", "ultrafast",
        "-pix_fmt", "yuv420p"}},
      {"still_1080p.jpg", {"-f", "lavfi", "-i", hd, "-frames:v", "1", "-q:v", "3"}},
      {"still_1080p.png", {"-f", "lavfi", "-i", hd, "-frames:v", "1"}},
  };
}

const nolu::ipc::ThumbnailOptions kCover320{.width = 320, .height = std::nullopt, .fit_mode = "cover"};

struct InProcess {
  double cold = -1, cached = -1;  // medians; negative when a request failed
};

InProcess ours_in_process(const fs::path& file, const fs::path& cache, int runs) {
  std::vector<double> cold, cached;
  for (int i = 0; i < runs; ++i) {
    std::error_code ec;
    fs::remove_all(cache, ec);
    nolu::imaging::ThumbnailService service(cache);
    auto start = std::chrono::steady_clock::now();
    auto first = service.generate(file.string(), kCover320);
    cold.push_back(bench::seconds_since(start));
    start = std::chrono::steady_clock::now();
    auto again = service.generate(file.string(), kCover320);
    cached.push_back(bench::seconds_since(start));
    if (!first.ok() || !*first || !again.ok() || !*again) return {};
  }
  return {bench::spread_of(cold).median, bench::spread_of(cached).median};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::run_count(argc, argv, 5);
  av_log_set_level(AV_LOG_QUIET);
  if (!nolu::media::ffmpeg_init_once().ok()) return 1;
  const bench::TempFolder dir("thumb");
  if (!dir.ok()) return 1;
  bool ok = true;
  for (const auto& f : fixtures()) {
    const auto path = bench::make_fixture(dir.path(), f);
    if (!path) {
      ok = false;
      continue;
    }
    const fs::path cache = dir / "cache", theirs_out = dir / "ffmpeg_thumb.jpg";
    bench::Side ours;
    ours.label = "ours";
    ours.argv = {NOLU_DEV_PROGRAM, "thumb", path->string(), "--width", "320", "--fit", "cover", "--cache-dir",
                 cache.string()};
    ours.quiet_stderr = true;
    const bench::Side theirs = bench::ffmpeg_side(
        {"-i", path->string(), "-frames:v", "1", "-vf", "scale=320:-1:flags=lanczos", "-q:v", "5", theirs_out.string()});
    const bench::PairRuns pair = bench::run_alternating(ours, theirs, runs, [&] {
      std::error_code ec;
      fs::remove_all(cache, ec);
    });
    const bench::InputInfo in = bench::describe_input(*path);
    bench::print_pair("thumbnail of " + f.name, in, pair);
    const InProcess inside = ours_in_process(*path, dir / "cache_in_process", runs);
    if (!pair.ok() || inside.cold < 0) {
      std::fprintf(stderr, "thumb: %s failed\n", f.name.c_str());
      ok = false;
      continue;
    }
    std::printf("  in-process  cold %.2f ms %s  cached %.3f ms %s\n", inside.cold * 1e3,
                bench::verdict(inside.cold < 0.3, "(above 300 ms)"), inside.cached * 1e3,
                bench::verdict(inside.cached < 0.05, "(above 50 ms)"));
    bench::TableRow row = bench::pair_row("thumbnail", f.name + ", 320 wide (processes)", pair, in);
    row.quality = "in-process cold " + bench::fixed(inside.cold * 1e3, 1) + " ms, cached " +
                  bench::fixed(inside.cached * 1e3, 3) + " ms";
    bench::record_row(row);
  }
  return ok ? 0 : 1;
}
