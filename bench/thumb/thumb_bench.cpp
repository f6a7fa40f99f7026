// Thumbnails against the ffmpeg program making the same 320-wide cover picture of the same
// file, in the same run:
//   processes    `nolu-dev thumb FILE` with an empty cache folder (decode, scale, encode,
//                write) against an ffmpeg run, alternating, medians counted
//   in-process   our service inside a running program: cold (a fresh service and cache)
//                and cached (the same request again), as the page's requests meet it.
// Aim: in-process cold under 300 ms for a 1080p H.264 file, cached under 50 ms.
//   huge picture the media card and the thumbnail of a 16384x16384 grey PNG (`nolu-dev
//                media card` and `nolu-dev thumb`, each a process of its own): peak memory,
//                aim below 300 MiB (ffmpeg refuses pictures of this size, so there is no
//                other side).
//
//   bench_thumb [runs]      runs per file and side (default 5)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <png.h>

extern "C" {
#include <libavutil/log.h>
}

#include "imaging/thumbnail.h"
#include "media/ffmpeg/ffmpeg_loader.h"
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

// Written a row at a time, so making it costs this program nothing to speak of.
bool write_huge_grey_png(const fs::path& path) {
  constexpr std::uint32_t kSide = 16384;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row(kSide);
  bool ok = false;
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < kSide; ++x) row[x] = static_cast<png_byte>((x / 64 + y / 64) & 0xFF);
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return ok;
}

bool huge_picture(const fs::path& dir) {
  const fs::path picture = dir / "grey_16384.png", home = dir / "home";
  if (!write_huge_grey_png(picture)) return false;
  fs::create_directories(home);
  bool ok = true;
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{bench::dev_program(), "media", "card", picture.string()},
        std::vector<std::string>{bench::dev_program(), "thumb", picture.string(), "--cache-dir",
                                 (dir / "huge_cache").string()}}) {
    const std::string what = argv[1] == "media" ? "media card" : "thumbnail";
    std::fflush(stdout);  // the child starts with a copy of what is not written yet
    const bench::Measurement m = bench::measure_child([&] {
      setenv("HOME", home.c_str(), 1);  // the card's thumbnail goes under the data folder
      std::freopen("/dev/null", "w", stdout);
      return bench::exec_program(argv);
    });
    const double mib = m.peak_kib / 1024.0;
    std::printf("== %s of a 16384x16384 grey PNG (%s)\n  ours     wall %.2f s  cpu %.2f s  peak RSS %.1f MiB %s\n",
                what.c_str(), bench::size_text(bench::file_size_of(picture)).c_str(), m.seconds, m.cpu_seconds, mib,
                bench::verdict(m.ok && mib < 300, "(failed or above 300 MiB)"));
    bench::TableRow row;
    row.benchmark = "thumbnail";
    row.case_name = what + " of a 16384x16384 grey PNG (peak memory, aim below 300 MiB)";
    row.runs = 1;
    row.ours_wall = bench::fixed(m.seconds, 3) + " s";
    row.ours_cpu = bench::fixed(m.cpu_seconds, 3) + " s";
    row.ours_rss = bench::mib(m.peak_kib);
    row.input = "grey_16384.png, " + bench::size_text(bench::file_size_of(picture));
    bench::record_row(row);
    ok = m.ok && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::run_count(argc, argv, 5);
  av_log_set_level(AV_LOG_QUIET);
  if (!nolu::media::ffmpeg_init_once().ok()) return 1;
  const bench::TempFolder dir("thumb");
  if (!dir.ok()) return 1;
  bool ok = huge_picture(dir.path());
  for (const auto& f : fixtures()) {
    const auto path = bench::make_fixture(dir.path(), f);
    if (!path) {
      ok = false;
      continue;
    }
    const fs::path cache = dir / "cache", theirs_out = dir / "ffmpeg_thumb.jpg";
    bench::Side ours;
    ours.label = "ours";
    ours.argv = {bench::dev_program(), "thumb",       path->string(), "--width", "320", "--fit", "cover",
                 "--cache-dir",        cache.string()};
    ours.quiet_stderr = true;
    const bench::Side theirs = bench::ffmpeg_side({"-i", path->string(), "-frames:v", "1", "-vf",
                                                   "scale=320:-1:flags=lanczos", "-q:v", "5", theirs_out.string()});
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
