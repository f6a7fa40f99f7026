// The media probe against the ffprobe program on the same generated files, in two parts
// that answer different questions:
//   in-process   our probe call inside a running program (FFmpeg already initialised), as
//                the page's requests meet it, against an ffprobe run. ffprobe's time is
//                mostly its own start-up, printed alone beside it ("ffprobe -version").
//   processes    our probe as a whole process (`nolu-dev media probe FILE`) against
//                ffprobe as a process, in alternating runs: the like-for-like comparison.
//   cards        a batch of 500 media cards with thumbnails (the files above, over and
//                over, under names of their own) as the page asks for them (`nolu-dev invoke probe_media_card_batch`),
//                against the same batch on one core (`taskset -c 0`), which is the time a
//                reading of one file after another takes; and how many cores a batch of 48
//                keeps busy (CPU time over wall time). Each run starts without thumbnails.
// Per file: medians of the runs; per part: the sum over the files, in the table.
// Aim: p95 of our in-process calls under 25 ms.
//
//   bench_probe [runs]      runs per file and side (default 5)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "media/files/media_probe.h"
#include "support/bench_setup.h"
#include "support/side_by_side.h"

namespace {
namespace fs = std::filesystem;
namespace bench = nolu::bench;
using bench::Fixture;

// Each fixture is a file name and the ffmpeg arguments that generate it from lavfi test sources,
// so the benchmark needs no media files of its own. A full run lists 20: three for each of four
// sizes, four sounds and four single files. A quick run has two sizes and so lists 14.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> list;
  // The template argument is spelled out because a braced list gives the compiler no type to
  // deduce.
  const std::vector<const char*> sizes = bench::full_or_quick<std::vector<const char*>>(
      {"320x240", "640x360", "1280x720", "1920x1080"}, {"320x240", "1280x720"});
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string video = std::string("testsrc2=size=") + sizes[i] + ":rate=25:duration=3";
    // The index keeps the names apart across sizes: the second size gives video1.mp4, video1.mkv
    // and still1.png.
    const std::string n = std::to_string(i);
    list.push_back({"video" + n + ".mp4",
                    {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=duration=3", "-c:v", "libx264", "-preset",
                     "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}});
    // Unlike the MP4 of the same size, this one has no sound input, so files with one stream are
    // probed as well as files with two.
    list.push_back({"video" + n + ".mkv",
                    {"-f", "lavfi", "-i", video, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}});
    list.push_back({"still" + n + ".png", {"-f", "lavfi", "-i", video, "-frames:v", "1"}});
  }
  // No codec is named here: ffmpeg picks the encoder from the extension.
  for (const char* ext : {"wav", "mp3", "flac", "ogg"})
    list.push_back({std::string("audio.") + ext, {"-f", "lavfi", "-i", "sine=duration=5"}});
  list.push_back({"still.jpg", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1"}});
  list.push_back({"anim.gif", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=2"}});
  list.push_back(
      {"video.webm",
       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libvpx", "-deadline", "realtime"}});
  list.push_back({"still.webp", {"-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1"}});
  return list;
}

// CPU time of the calling thread alone. Work that a probe handed to another thread would show in
// the wall time but not here.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Our call in this process: medians of wall and CPU time; a negative wall on failure.
struct InProcess {
  // The negative default is the failure mark: bench_in_process tests wall < 0, so a failed result
  // must keep it.
  double wall = -1, cpu = 0;
};

// Calls the probe `runs` times on one file. The wall and CPU medians are taken separately, so the
// two may come from different runs.
InProcess ours_in_process(const fs::path& path, int runs) {
  std::vector<double> walls, cpus;
  for (int i = 0; i < runs; ++i) {
    // The wall clock is started last and read first, so its span holds little but the probe call
    // itself; the CPU span lies around it.
    const double cpu_start = thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto probe = nolu::media::probe_media_details(path.string());
    walls.push_back(bench::seconds_since(start));
    cpus.push_back(thread_cpu_seconds() - cpu_start);
    // One failed call discards the whole file, earlier good runs included, because a median over
    // fewer runs would not compare with the other side's. The check comes after both clocks are
    // read and so is not timed.
    if (!probe.ok()) return {};
  }
  return {bench::spread_of(walls).median, bench::spread_of(cpus).median};
}

// Also called with the word FILE to print the command in the headings, so the text shown follows
// the command that is run.
std::vector<std::string> ffprobe_argv(const fs::path& path) {
  return {"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", path.string()};
}

// Takes the whole argument list rather than a file, so that the start-up run (ffprobe -version)
// can use it too.
bench::Side ffprobe_side(const std::vector<std::string>& argv) {
  bench::Side side;
  side.label = "ffprobe";
  side.argv = argv;
  return side;
}

// Times are in seconds and are sums of per-file medians; peaks are in KiB and are the highest of
// any file, not sums. In part one ours_peak stays 0, as a call inside this program has no peak of
// its own to report.
struct Totals {
  double ours_wall = 0, ours_cpu = 0, theirs_wall = 0, theirs_cpu = 0;
  long ours_peak = 0, theirs_peak = 0;
  int files = 0;
};

// The ratios divide the sums, so slow files weigh more than quick ones. With 10 ms against 100 ms
// and 30 ms against 60 ms the ratio is 40/160 = 0.250, not the mean of 0.1 and 0.5.
bench::TableRow totals_row(const std::string& case_name, const Totals& t, int runs, const std::string& input) {
  bench::TableRow row;
  row.benchmark = "probe";
  row.case_name = case_name;
  row.reference = "ffprobe";
  row.runs = runs;
  row.ours_wall = bench::fixed(t.ours_wall * 1e3, 1) + " ms";
  row.theirs_wall = bench::fixed(t.theirs_wall * 1e3, 1) + " ms";
  row.wall_ratio = bench::fixed(t.ours_wall / t.theirs_wall, 3);
  row.ours_cpu = bench::fixed(t.ours_cpu * 1e3, 1) + " ms";
  row.theirs_cpu = bench::fixed(t.theirs_cpu * 1e3, 1) + " ms";
  row.cpu_ratio = bench::fixed(t.ours_cpu / t.theirs_cpu, 3);
  row.ours_rss = bench::mib(t.ours_peak);
  row.theirs_rss = bench::mib(t.theirs_peak);
  row.input = input;
  return row;
}

// `count` distinct names (links to the files, over and over), so that no card is served
// from another's thumbnail.
std::string card_batch_request(const fs::path& dir, const std::vector<fs::path>& files, std::size_t count) {
  // The count is part of the folder's name, so the batches of 500 and of 48 have separate links
  // and neither request names a file of the other.
  const fs::path folder = dir / ("cards" + std::to_string(count));
  fs::create_directories(folder);
  std::string paths;
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path& file = files[i % files.size()];
    // The running number makes the name unique even when the files repeat: with 20 files, card 21
    // takes files[1] and becomes "21-video0.mkv". The original name stays at the end to keep the
    // extension.
    const fs::path link = folder / (std::to_string(i) + "-" + file.filename().string());
    std::error_code ignored;
    // Hard links give each card a path of its own without copying the media.
    if (!fs::exists(link)) fs::create_hard_link(file, link, ignored);
    if (i) paths += ',';
    paths += '"' + link.string() + '"';
  }
  return "{\"paths\":[" + paths + "],\"thumbnailOptions\":{\"width\":320,\"height\":180}}";
}

bench::Side card_batch_side(const std::string& label, const fs::path& data, const std::string& request, bool one_core) {
  bench::Side side;
  side.label = label;
  // taskset has to come first: the affinity it sets passes to env and to the program with all its
  // threads. Both wrappers replace themselves with the command they start, so they add no lasting
  // process to the measurement.
  if (one_core) side.argv = {"taskset", "-c", "0"};
  // XDG_DATA_HOME points the program at the benchmark's own data folder, the one
  // bench_card_batches removes between runs; the two must stay the same path.
  for (const std::string& word : {std::string("env"), "XDG_DATA_HOME=" + data.string(), bench::dev_program(),
                                  std::string("invoke"), std::string("probe_media_card_batch"), request})
    side.argv.push_back(word);
  side.quiet_stderr = true;
  return side;
}

bool bench_card_batches(const fs::path& dir, const std::vector<fs::path>& files, int runs) {
  const fs::path data = dir / "data";
  // Passed to every run_repeated call below. Without it a later run could find the thumbnails of
  // an earlier one and measure reading them back instead of making them.
  const auto fresh = [&] { fs::remove_all(data); };
  const std::string batch = card_batch_request(dir, files, 500);
  std::printf("== probe cards: 500 media cards with thumbnails in one batch, %d runs per side\n", runs);
  const bench::SideRuns spread = bench::run_repeated(card_batch_side("ours", data, batch, false), runs, fresh);
  // Same request and same data folder as the run before; only the core limit differs, so the ratio
  // shows what spreading the work gains.
  const bench::SideRuns serial = bench::run_repeated(card_batch_side("one core", data, batch, true), runs, fresh);
  if (!spread.ok || !serial.ok) return false;
  // Below 1 means the spread batch is faster: 2 s against 8 s gives 0.250.
  const double ratio = spread.wall().median / serial.wall().median;
  std::printf("  batch %.2f s, on one core %.2f s (%.3f), CPU %.2f s\n", spread.wall().median, serial.wall().median,
              ratio, spread.cpu().median);
  bench::TableRow row;
  row.benchmark = "probe";
  row.case_name = "500 media cards in one batch vs the same on one core";
  row.reference = "taskset -c 0 (one file after another)";
  row.runs = runs;
  row.ours_wall = bench::fixed(spread.wall().median, 2) + " s";
  row.theirs_wall = bench::fixed(serial.wall().median, 2) + " s";
  row.wall_ratio = bench::fixed(ratio, 3);
  row.ours_cpu = bench::fixed(spread.cpu().median, 2) + " s";
  row.theirs_cpu = bench::fixed(serial.cpu().median, 2) + " s";
  row.ours_rss = bench::mib(spread.peak_kib());
  row.theirs_rss = bench::mib(serial.peak_kib());
  row.input = "500 cards of " + std::to_string(files.size()) + " files";
  bench::record_row(row);

  // The process's start-up (loading the libraries, FFmpeg's set-up) is the same for an empty
  // batch and runs on one core; the batch's own share is what the 48 cards add to it.
  const bench::SideRuns small =
      bench::run_repeated(card_batch_side("ours", data, card_batch_request(dir, files, 48), false), runs, fresh);
  // Same program, command and options with no paths, so what is left is the start-up to subtract.
  const bench::SideRuns empty = bench::run_repeated(
      card_batch_side("ours", data, "{\"paths\":[],\"thumbnailOptions\":{\"width\":320,\"height\":180}}", false), runs,
      fresh);
  if (!small.ok || !empty.ok) return false;
  // CPU time over wall time is the average number of cores in use. Say 48 cards take 0.6 s wall
  // and 2.9 s CPU, and the empty batch 0.1 s of each: this gives 4.83, and without the start-up
  // 2.8 / 0.5 = 5.60.
  const double busy = small.cpu().median / small.wall().median;
  const double batch_wall = small.wall().median - empty.wall().median;
  const double batch_cpu = small.cpu().median - empty.cpu().median;
  // On a noisy machine the empty batch can measure as slow as the full one; 0 then stands for no
  // usable figure instead of a division by zero or a negative count.
  const double batch_busy = batch_wall > 0 ? batch_cpu / batch_wall : 0;
  const unsigned cores = std::thread::hardware_concurrency();
  // Four fifths of the cores, counting no more than eight: 3.2 on 4 cores, 6.4 on 8 and also on
  // 16.
  const double aim = 0.8 * std::min(cores, 8u);
  std::printf("  48 cards: %.2f s wall, %.2f s CPU: %.2f cores busy of %u (the empty batch %.2f s wall, %.2f s CPU)\n",
              small.wall().median, small.cpu().median, busy, cores, empty.wall().median, empty.cpu().median);
  // The aim is only reported: missing it does not change the return value, which tells whether the
  // runs worked.
  std::printf("  48 cards without the start-up: %.2f s wall, %.2f s CPU: %.2f cores busy (aim >= %.1f: %s)\n",
              batch_wall, batch_cpu, batch_busy, aim, batch_busy >= aim ? "met" : "not met");
  bench::TableRow busy_row;
  busy_row.benchmark = "probe";
  busy_row.case_name = "48 media cards in one batch: cores kept busy";
  busy_row.runs = runs;
  busy_row.ours_wall = bench::fixed(small.wall().median, 2) + " s";
  busy_row.ours_cpu = bench::fixed(small.cpu().median, 2) + " s";
  busy_row.quality = bench::fixed(busy, 2) + " cores busy; without the start-up " + bench::fixed(batch_busy, 2) +
                     " (aim >= " + bench::fixed(aim, 1) + ")";
  busy_row.input = "48 cards";
  bench::record_row(busy_row);
  return true;
}

// Part one: our call in this process.
bool bench_in_process(const std::vector<fs::path>& files, int runs, const std::string& input) {
  // Shown for comparison and put in the row's note; it is not subtracted from ffprobe's times.
  const bench::SideRuns startup = bench::run_repeated(ffprobe_side({"ffprobe", "-version"}), runs);
  std::printf("== probe in-process: our call in this program against an ffprobe run, %d runs per file\n", runs);
  std::printf("  ours     nolu::media::probe_media_details(FILE) in this process\n");
  std::printf("  ffprobe  %s\n", bench::shell_text(ffprobe_argv("FILE")).c_str());
  std::printf("  ffprobe's start-up alone (ffprobe -version): median %.1f ms\n", startup.wall().median * 1e3);
  std::printf("  %-14s %10s %10s %10s\n", "file", "ours ms", "ffprobe ms", "ratio");
  Totals in_process;
  std::vector<double> ours_times;
  bool ok = true;
  for (const fs::path& path : files) {
    const InProcess ours = ours_in_process(path, runs);
    const bench::SideRuns theirs = bench::run_repeated(ffprobe_side(ffprobe_argv(path)), runs);
    if (ours.wall < 0 || !theirs.ok) {
      std::fprintf(stderr, "probe: %s failed on the %s side\n", path.filename().c_str(),
                   ours.wall < 0 ? "our" : "ffprobe");
      ok = false;
      // A file that failed on either side is left out of both sums, so the totals still compare
      // the same files; the false result reaches the exit code.
      continue;
    }
    // One median per file, so the p95 below ranks files, not single calls.
    ours_times.push_back(ours.wall);
    in_process.ours_wall += ours.wall;
    in_process.ours_cpu += ours.cpu;
    in_process.theirs_wall += theirs.wall().median;
    in_process.theirs_cpu += theirs.cpu().median;
    in_process.theirs_peak = std::max(in_process.theirs_peak, theirs.peak_kib());
    std::printf("  %-14s %10.2f %10.2f %10.4f\n", path.filename().c_str(), ours.wall * 1e3, theirs.wall().median * 1e3,
                ours.wall / theirs.wall().median);
  }
  // The p95 index and the ratios of the sums need at least one measured file.
  if (ours_times.empty()) return false;
  std::sort(ours_times.begin(), ours_times.end());
  // Nearest rank, rounded up, then made zero-based: for 20 files (1900 + 99) / 100 = 19, so index
  // 18, the second slowest. For 14 files it is index 13, the slowest.
  const std::size_t p95_index = std::min(ours_times.size() - 1, (ours_times.size() * 95 + 99) / 100 - 1);
  const double p95 = ours_times[p95_index] * 1e3;
  std::printf("  sum ours %.1f ms  ffprobe %.1f ms  p95 ours %.2f ms %s\n", in_process.ours_wall * 1e3,
              in_process.theirs_wall * 1e3, p95, bench::verdict(p95 < 25, "(above 25 ms)"));
  bench::TableRow in_row = totals_row("in-process call (sum over the files) vs ffprobe run", in_process, runs, input);
  in_row.quality = "ffprobe start-up alone " + bench::fixed(startup.wall().median * 1e3, 1) + " ms";
  bench::record_row(in_row);
  return ok;
}

// Part two: both as processes.
bool bench_processes(const std::vector<fs::path>& files, int runs, const std::string& input) {
  std::printf("== probe as processes: nolu-dev media probe FILE against ffprobe, alternating, %d runs per file\n",
              runs);
  std::printf("  ours     %s\n", bench::shell_text({bench::dev_program(), "media", "probe", "FILE"}).c_str());
  std::printf("  ffprobe  %s\n", bench::shell_text(ffprobe_argv("FILE")).c_str());
  std::printf("  %-14s %10s %10s %10s %10s %10s\n", "file", "ours ms", "ffprobe ms", "ratio", "ours MiB",
              "ffprobe MiB");
  Totals processes;
  bool ok = true;
  for (const fs::path& path : files) {
    bench::Side ours;
    ours.label = "ours";
    ours.argv = {bench::dev_program(), "media", "probe", path.string()};
    ours.quiet_stderr = true;
    // Alternating the sides lets a drift in the machine's speed fall on both, which is what makes
    // this the like-for-like figure.
    const bench::PairRuns pair = bench::run_alternating(ours, ffprobe_side(ffprobe_argv(path)), runs);
    if (!pair.ok()) {
      ok = false;
      continue;
    }
    processes.ours_wall += pair.ours.wall().median;
    processes.ours_cpu += pair.ours.cpu().median;
    processes.theirs_wall += pair.theirs.wall().median;
    processes.theirs_cpu += pair.theirs.cpu().median;
    processes.ours_peak = std::max(processes.ours_peak, pair.ours.peak_kib());
    processes.theirs_peak = std::max(processes.theirs_peak, pair.theirs.peak_kib());
    std::printf("  %-14s %10.2f %10.2f %10.3f %10.1f %10.1f\n", path.filename().c_str(), pair.ours.wall().median * 1e3,
                pair.theirs.wall().median * 1e3, pair.wall_ratio(), pair.ours.peak_kib() / 1024.0,
                pair.theirs.peak_kib() / 1024.0);
  }
  std::printf("  sum ours %.1f ms  ffprobe %.1f ms  ratio %.3f\n", processes.ours_wall * 1e3,
              processes.theirs_wall * 1e3, processes.ours_wall / processes.theirs_wall);
  bench::record_row(totals_row("process vs process (sum over the files)", processes, runs, input));
  return ok;
}

}  // namespace

// Cases (BENCH_CASES picks some): in-process processes card-batch.
int main(int argc, char** argv) {
  const int runs = bench::run_count(argc, argv, 5);
  // Silences FFmpeg's messages in this process only, where they would break up the printed table;
  // child processes have their own log level.
  av_log_set_level(AV_LOG_QUIET);
  const bench::TempFolder dir("probe");
  if (!dir.ok()) return 1;
  std::vector<fs::path> files;
  std::uintmax_t bytes = 0;
  for (const auto& f : fixtures()) {
    // A fixture that could not be made is skipped without failing the benchmark, and the count in
    // `input` shows how many files were really used.
    if (auto path = bench::make_fixture(dir.path(), f)) {
      files.push_back(*path);
      bytes += bench::file_size_of(*path).value_or(0);
    }
  }
  if (files.empty()) return 1;
  char input[128];
  std::snprintf(input, sizeof input, "%zu files (video, audio, stills), %.2f MiB in all", files.size(),
                bytes / 1048576.0);
  bool ok = true;
  // The call stands before `&& ok` so that a failed part does not stop the later ones from
  // running.
  if (bench::case_wanted("in-process")) ok = bench_in_process(files, runs, input) && ok;
  if (bench::case_wanted("processes")) ok = bench_processes(files, runs, input) && ok;
  // The card batches are long, so they take 3 runs (1 in a quick run) whatever count was given on
  // the command line.
  if (bench::case_wanted("card-batch")) ok = bench_card_batches(dir.path(), files, bench::full_or_quick(3, 1)) && ok;
  return ok ? 0 : 1;
}
