// Two programs doing the same work, run in alternation in the same minute: our side (one
// `nolu-job` process, or a child of the benchmark) and the reference program (ffmpeg,
// ffprobe, cwebp, ...). Every run is a child process, so wall time, CPU time and peak
// memory (wait4's rusage) are taken alike for both. The report of a case prints both
// commands, the number of runs, min/median/max of wall and CPU time and the peak memory
// of each side; record_row() adds the case to the table that `make bench` writes.
//
// Run counts: the first argument of a benchmark, else BENCH_RUNS, else the benchmark's own
// default; BENCH_QUICK=1 (short inputs) makes the default 2.
#pragma once

#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/child_measure.h"

namespace nolu::bench {

inline bool quick_mode() {
  const char* quick = std::getenv("BENCH_QUICK");
  return quick && *quick && std::strcmp(quick, "0") != 0;
}

// Whether the other program's side is left out ($BENCH_OURS_ONLY=1, honoured by the cases
// that say so): for runs that compare our side of two builds, where the other program would
// only be measured twice over.
inline bool ours_only() {
  const char* only = std::getenv("BENCH_OURS_ONLY");
  return only && *only && std::strcmp(only, "0") != 0;
}

// Whether the case named `key` runs: every case when $BENCH_CASES is unset or empty, else
// only those it names (keys separated by commas or blanks), so that one row of a benchmark
// can be run alone, as bench/compare-memory-roads runs its rows.
inline bool case_wanted(const std::string& key) {
  const char* wanted = std::getenv("BENCH_CASES");
  if (!wanted || !*wanted) return true;
  const std::string list = wanted;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = std::min(list.find_first_of(", ", at), list.size());
    if (list.compare(at, end - at, key) == 0 && end - at == key.size()) return true;
    at = end + 1;
  }
  return false;
}

// Runs per side: argv[1], else $BENCH_RUNS, else 2 in quick mode, else `fallback`.
inline int run_count(int argc, char** argv, int fallback) {
  int count = 0;
  if (argc > 1) count = std::atoi(argv[1]);
  if (count <= 0 && std::getenv("BENCH_RUNS")) count = std::atoi(std::getenv("BENCH_RUNS"));
  if (count <= 0) count = quick_mode() ? 2 : fallback;
  return std::max(count, 1);
}

// `full` normally, `quick` in quick mode (input lengths, sizes, counts).
template <class T>
T full_or_quick(T full, T quick) {
  return quick_mode() ? quick : full;
}

// A command as a reader can paste it into a shell.
inline std::string shell_text(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out += ' ';
    const bool plain = !arg.empty() && arg.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789-_./=:,+%@") == std::string::npos;
    if (plain) {
      out += arg;
      continue;
    }
    out += '\'';
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

// Runs `argv` as a child with standard output (and, unless `keep_stderr`, standard error)
// sent to /dev/null; `watch_address_space` as measure_child takes it.
inline Measurement run_command(const std::vector<std::string>& argv, bool keep_stderr = true,
                               bool watch_address_space = false) {
  std::fflush(stdout);
  std::fflush(stderr);
  return measure_child(
      [&] {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
          dup2(null, STDOUT_FILENO);
          if (!keep_stderr) dup2(null, STDERR_FILENO);
          close(null);
        }
        return exec_program(argv);
      },
      watch_address_space);
}

// Standard output of a shell command (for ffprobe and the quality filters).
inline std::string output_of(const std::string& command) {
  std::fflush(stdout);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// One side of a case: what the table calls it, and the command it runs (printed) or, for
// work done inside a child of the benchmark, a description and the body.
struct Side {
  std::string label;
  std::vector<std::string> argv;  // run as a program when `body` is empty
  std::function<int()> body;      // run in a forked child; its return value is the exit status
  std::string description;        // printed instead of argv for a body
  bool quiet_stderr = false;      // our log lines; failures still show in the exit status

  std::string command_text() const { return body ? description : shell_text(argv); }
  Measurement run() const { return body ? measure_child(body) : run_command(argv, !quiet_stderr); }
};

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

struct SideRuns {
  std::string label;
  std::string command;
  std::vector<Measurement> runs;
  bool ok = true;

  Spread wall() const {
    return collect([](const Measurement& m) { return m.seconds; });
  }
  Spread cpu() const {
    return collect([](const Measurement& m) { return m.cpu_seconds; });
  }
  long peak_kib() const {
    long peak = 0;
    for (const auto& m : runs) peak = std::max(peak, m.peak_kib);
    return peak;
  }

 private:
  Spread collect(const std::function<double(const Measurement&)>& field) const {
    std::vector<double> values;
    for (const auto& m : runs) values.push_back(field(m));
    return spread_of(values);
  }
};

struct PairRuns {
  SideRuns ours, theirs;
  bool ok() const { return ours.ok && theirs.ok; }
  double wall_ratio() const { return ours.wall().median / theirs.wall().median; }
  double cpu_ratio() const { return ours.cpu().median / theirs.cpu().median; }
};

// Runs both sides `runs` times in alternation, the order flipping each pair (ours, theirs,
// theirs, ours, ...) so that neither side always runs second. `before_ours` runs before each
// of our runs (removing our last output: the job never overwrites, it picks another name),
// never before the other side's, so both last outputs stay for the sizes and the quality.
// Stops at the first failed run.
inline PairRuns run_alternating(const Side& ours, const Side& theirs, int runs,
                                const std::function<void()>& before_ours = {}) {
  PairRuns pair{{ours.label, ours.command_text(), {}, true}, {theirs.label, theirs.command_text(), {}, true}};
  auto one = [&](const Side& side, SideRuns& into) {
    if (before_ours && &side == &ours) before_ours();
    Measurement m = side.run();
    if (!m.ok) {
      into.ok = false;
      std::fprintf(stderr, "%s failed: %s\n", side.label.c_str(), into.command.c_str());
    }
    into.runs.push_back(m);
    return m.ok;
  };
  for (int i = 0; i < runs; ++i) {
    const bool ours_first = i % 2 == 0;
    if (!one(ours_first ? ours : theirs, ours_first ? pair.ours : pair.theirs)) break;
    if (!one(ours_first ? theirs : ours, ours_first ? pair.theirs : pair.ours)) break;
  }
  return pair;
}

// Only our side (no program does the same work): `runs` runs.
inline SideRuns run_repeated(const Side& side, int runs, const std::function<void()>& before_each = {}) {
  SideRuns out{side.label, side.command_text(), {}, true};
  for (int i = 0; i < runs && out.ok; ++i) {
    if (before_each) before_each();
    Measurement m = side.run();
    out.ok = m.ok;
    out.runs.push_back(m);
  }
  return out;
}

#ifdef NOLU_JOB_PROGRAM
// Our side of a media job as a whole process: `nolu-job KIND ARGS`, the job the queue
// runs for that task, from the same argument record (the code of `nolu-job`, in a
// program that does not load the window's libraries). Its event lines go to /dev/null.
inline Side job_process(const std::string& kind, const std::string& args_json) {
  Side side;
  side.label = "ours";
  side.argv = {NOLU_JOB_PROGRAM, kind, args_json};
  side.quiet_stderr = true;
  return side;
}
#endif

// The ffmpeg program with `args`, quiet and overwriting, as the reference side.
inline Side ffmpeg_side(const std::vector<std::string>& args) {
  Side side;
  side.label = "ffmpeg";
  side.argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  side.argv.insert(side.argv.end(), args.begin(), args.end());
  return side;
}

// ---- inputs ----------------------------------------------------------------------------

// What a reader needs to judge an input: its size on disk and its length (seconds, or the
// picture size for a still), as ffprobe reads them.
struct InputInfo {
  std::string name;
  std::uintmax_t bytes = 0;
  double seconds = 0;
  std::string picture;  // "1920x1080", empty without video
  std::string codecs;   // "h264+aac"
};

inline InputInfo describe_input(const std::filesystem::path& path) {
  InputInfo info;
  info.name = path.filename().string();
  std::error_code ec;
  info.bytes = std::filesystem::file_size(path, ec);
  const std::string probe =
      output_of("ffprobe -v error -show_entries format=duration:stream=codec_name,width,height -of default=nw=1 '" +
                path.string() + "'");
  std::size_t at = 0;
  while (at < probe.size()) {
    const std::size_t end = probe.find('\n', at);
    const std::string line = probe.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? probe.size() : end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") info.codecs += (info.codecs.empty() ? "" : "+") + value;
    if (key == "width" && info.picture.empty()) info.picture = value;
    if (key == "height" && info.picture.find('x') == std::string::npos) info.picture += "x" + value;
    if (key == "duration") info.seconds = std::atof(value.c_str());
  }
  return info;
}

inline std::string input_text(const InputInfo& in) {
  // A still picture has a size but no length worth printing.
  const bool still = !in.picture.empty() && in.seconds < 0.1;
  char length[32] = "";
  if (!still) std::snprintf(length, sizeof length, ", %.2f s", in.seconds);
  char text[256];
  std::snprintf(text, sizeof text, "%s, %.2f MiB%s%s%s, %s", in.name.c_str(), in.bytes / 1048576.0, length,
                in.picture.empty() ? "" : ", ", in.picture.c_str(), in.codecs.c_str());
  return text;
}

// ---- quality ---------------------------------------------------------------------------

// The number after `key` in the last line of ffmpeg's log that has it ("All:" for ssim,
// "average:" for psnr); NaN when it is missing.
inline double number_after(const std::string& log, const std::string& key) {
  const std::size_t at = log.rfind(key);
  return at == std::string::npos ? NAN : std::atof(log.c_str() + at + key.size());
}

// Mean PSNR (dB, all planes) of a video output against its source, frame by frame.
inline double video_psnr(const std::filesystem::path& output, const std::filesystem::path& source) {
  return number_after(output_of("ffmpeg -hide_banner -nostdin -i '" + output.string() + "' -i '" + source.string() +
                                "' -lavfi '[0:v]setpts=N[a];[1:v]setpts=N[b];[a][b]psnr' -map 0:v -f null - 2>&1"),
                      "average:");
}

// Mean SSIM (all planes) of a video output against its source, frame by frame; the
// source is scaled to the output's size first (an output of another size or of a palette
// format compares with what it was made from).
inline double video_ssim(const std::filesystem::path& output, const std::filesystem::path& source) {
  return number_after(output_of("ffmpeg -hide_banner -nostdin -i '" + output.string() + "' -i '" + source.string() +
                                "' -lavfi '[0:v]format=yuv444p,setpts=N[a0];[1:v]format=yuv444p,setpts=N[b0];"
                                "[b0][a0]scale2ref=flags=bicubic[b][a];[a][b]ssim' -map 0:v -f null - 2>&1"),
                      "All:");
}

// ---- report and table ------------------------------------------------------------------

inline void print_side(const SideRuns& side) {
  const Spread w = side.wall(), c = side.cpu();
  std::printf("  %-8s %s\n", side.label.c_str(), side.command.c_str());
  std::printf("  %-8s runs %zu  wall min/median/max %.3f/%.3f/%.3f s  cpu %.3f/%.3f/%.3f s  peak RSS %.1f MiB\n", "",
              side.runs.size(), w.min, w.median, w.max, c.min, c.median, c.max, side.peak_kib() / 1024.0);
}

// Prints the case: its input, both commands with their spreads, and the median ratios
// against `wall_aim` (none when 0).
inline void print_pair(const std::string& title, const InputInfo& input, const PairRuns& pair, double wall_aim = 0,
                       double cpu_aim = 0) {
  std::printf("== %s\n  input    %s\n", title.c_str(), input_text(input).c_str());
  print_side(pair.ours);
  print_side(pair.theirs);
  if (!pair.ok()) return;
  std::printf("  median wall ratio %.3f", pair.wall_ratio());
  if (wall_aim > 0) std::printf(" (aim <= %.2f: %s)", wall_aim, pair.wall_ratio() <= wall_aim ? "met" : "not met");
  std::printf("  cpu ratio %.3f", pair.cpu_ratio());
  if (cpu_aim > 0) std::printf(" (aim <= %.2f: %s)", cpu_aim, pair.cpu_ratio() <= cpu_aim ? "met" : "not met");
  std::printf("  peak RSS ratio %.2f\n", static_cast<double>(pair.ours.peak_kib()) / pair.theirs.peak_kib());
}

inline std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

inline std::string mib(long kib) { return kib > 0 ? fixed(kib / 1024.0, 1) : ""; }

inline std::string size_text(std::optional<std::uintmax_t> bytes) {
  if (!bytes) return "";
  if (*bytes < 10 * 1024) return std::to_string(*bytes) + " B";
  if (*bytes < 10 * 1048576) return fixed(*bytes / 1024.0, 1) + " KiB";
  return fixed(*bytes / 1048576.0, 2) + " MiB";
}

inline std::optional<std::uintmax_t> file_size_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? std::nullopt : std::optional<std::uintmax_t>(size);
}

// One line of the table: a case, our figures beside the other program's (empty cells where
// there is none).
struct TableRow {
  std::string benchmark;
  std::string case_name;
  std::string reference;  // the other program ("ffmpeg", "cwebp", ...), empty without one
  int runs = 0;
  std::string ours_wall, theirs_wall, wall_ratio;
  std::string ours_cpu, theirs_cpu, cpu_ratio;
  std::string ours_rss, theirs_rss;
  std::string ours_size, theirs_size;
  std::string quality;  // "PSNR 40.12 / 40.10 dB", "SSIM 0.9950 / 0.9941"
  std::string input;
};

// The row of a side-by-side case, from its medians.
inline TableRow pair_row(const std::string& benchmark, const std::string& case_name, const PairRuns& pair,
                         const InputInfo& input) {
  TableRow row;
  row.benchmark = benchmark;
  row.case_name = case_name;
  row.reference = pair.theirs.label;
  row.runs = static_cast<int>(pair.ours.runs.size());
  row.ours_wall = fixed(pair.ours.wall().median, 3) + " s";
  row.theirs_wall = fixed(pair.theirs.wall().median, 3) + " s";
  row.ours_cpu = fixed(pair.ours.cpu().median, 3) + " s";
  row.theirs_cpu = fixed(pair.theirs.cpu().median, 3) + " s";
  if (pair.ok()) {
    row.wall_ratio = fixed(pair.wall_ratio(), 3);
    row.cpu_ratio = fixed(pair.cpu_ratio(), 3);
  }
  row.ours_rss = mib(pair.ours.peak_kib());
  row.theirs_rss = mib(pair.theirs.peak_kib());
  row.input = input_text(input);
  return row;
}

inline std::string table_cell(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n') c = ' ';
  return text;
}

// Appends the row to the file named by $NOLU_BENCH_TABLE (tab-separated; bench/run turns
// the lines into docs/benchmarks.md). Nothing without the variable.
inline void record_row(const TableRow& row) {
  const char* file = std::getenv("NOLU_BENCH_TABLE");
  if (!file || !*file) return;
  std::ofstream out(file, std::ios::app);
  const std::vector<std::string> cells = {row.benchmark,  row.case_name,   row.reference,  std::to_string(row.runs),
                                          row.ours_wall,  row.theirs_wall, row.wall_ratio, row.ours_cpu,
                                          row.theirs_cpu, row.cpu_ratio,   row.ours_rss,   row.theirs_rss,
                                          row.ours_size,  row.theirs_size, row.quality,    row.input};
  for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? "\t" : "") << table_cell(cells[i]);
  out << '\n';
}

}  // namespace nolu::bench
