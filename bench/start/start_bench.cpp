// A job process's start against the ffmpeg program's: `nolu-job --version` (the program and
// every library a job loads, no job) beside `ffmpeg -version`, in alternating runs, medians
// counted. A one-picture or short job costs little more than its start, so this is the
// floor under every small job's ratio (bench_image's single pictures against cjpeg and
// cwebp). Aim: CPU time at most 1.05 of ffmpeg's.
//
//   bench_start [runs]      runs per side (default 31; BENCH_QUICK=1: 2)
#include <cstdio>

#include "support/side_by_side.h"

namespace {
namespace bench = nolu::bench;

bench::Side program(const char* label, std::vector<std::string> argv) {
  bench::Side side;
  side.label = label;
  side.argv = std::move(argv);
  return side;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::run_count(argc, argv, 31);
  const bench::Side ours = program("ours", {NOLU_JOB_PROGRAM, "--version"});
  const bench::Side theirs = program("ffmpeg", {"ffmpeg", "-hide_banner", "-version"});
  const bench::PairRuns pair = bench::run_alternating(ours, theirs, runs);
  bench::InputInfo none;
  none.name = "no input";
  bench::print_pair("nolu-job start against ffmpeg -version", none, pair, 0, 1.05);
  if (!pair.ok()) return 1;
  bench::TableRow row = bench::pair_row("start", "nolu-job start (--version)", pair, none);
  row.input = "";
  bench::record_row(row);
  return 0;
}
