// What a long session of the app costs beside the work it asks for, measured inside one
// headless session (`nolu-dev session`, the real command table with the window's
// services) by the process's own CPU time and resident memory between steps:
//   - CPU per card of a JPEG (baseline, progressive, 12 MP, a 24 MP camera's) beside
//     `djpeg -scale 1/8` of the same file;
//   - CPU per tiny queued audio task (0.2 s of WAV to MP3, two tasks at once) beside the
//     encode's own CPU (ffmpeg's CPU for the same encode less its start-up), with an empty
//     history and with a full one of 2,000 rows.
// A long session's memory is bench/memory's. BENCH_QUICK=1: fewer cards and tasks.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/startup.h"
#include "storage/task_history.h"
#include "support/bench_setup.h"
#include "support/session_run.h"
#include "support/side_by_side.h"

namespace {

namespace fs = std::filesystem;
using nolu::bench::card_steps;
using nolu::bench::copies_of;
using nolu::bench::fixed;
using nolu::bench::kCardChunk;
using nolu::bench::median_cpu;
using nolu::bench::run_session;
using nolu::bench::SessionRun;

void row(const std::string& case_name, const std::string& reference, int runs, const std::string& ours_cpu,
         const std::string& theirs_cpu, const std::string& ratio, const std::string& ours_rss,
         const std::string& quality, const std::string& input) {
  nolu::bench::TableRow r;
  r.benchmark = "session";
  r.case_name = case_name;
  r.reference = reference;
  r.runs = runs;
  r.ours_cpu = ours_cpu;
  r.theirs_cpu = theirs_cpu;
  r.cpu_ratio = ratio;
  r.ours_rss = ours_rss;
  r.quality = quality;
  r.input = input;
  nolu::bench::record_row(r);
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each run is one session of `cards` cards beside one djpeg of the same file, in
// alternating pairs, so both sides see the same load; the medians are compared.
bool bench_card_kinds(const fs::path& dir, const std::vector<std::pair<std::string, fs::path>>& kinds) {
  const int cards = nolu::bench::full_or_quick(48, 16);
  const int runs = nolu::bench::full_or_quick(5, 2);
  bool ok = true;
  for (const auto& [kind, file] : kinds) {
    const auto files = copies_of(file, dir / ("cards-" + kind), cards);
    std::vector<double> ours, djpeg;
    for (int i = 0; i < runs && ok; ++i) {
      const fs::path home = dir / ("home-" + kind + "-" + std::to_string(i));
      const SessionRun run = run_session(home, card_steps(files));
      if (!run.ok || run.answers != (cards + kCardChunk - 1) / kCardChunk) {
        std::fprintf(stderr, "cards of %s failed\n", kind.c_str());
        ok = false;
        break;
      }
      ours.push_back((run.usage.back().cpu_seconds - run.usage.front().cpu_seconds) / cards);
      djpeg.push_back(median_cpu({"djpeg", "-scale", "1/8", "-outfile", "/dev/null", file.string()}, 1));
      fs::remove_all(home);  // the next run's thumbnails start from an empty cache
    }
    if (ours.size() != static_cast<std::size_t>(runs)) continue;
    const double ours_ms = median_of(ours) * 1e3, djpeg_ms = median_of(djpeg) * 1e3;
    std::printf("  card of a %-22s %8.1f ms CPU   djpeg -scale 1/8 %7.1f ms   ratio %.2f   (%d pairs)\n", kind.c_str(),
                ours_ms, djpeg_ms, ours_ms / djpeg_ms, runs);
    row("CPU per card: " + kind + " JPEG (" + std::to_string(cards) + " cards, chunks of 16)", "djpeg -scale 1/8", runs,
        fixed(ours_ms, 1) + " ms", fixed(djpeg_ms, 1) + " ms", fixed(ours_ms / djpeg_ms, 2), "", "",
        nolu::bench::input_text(nolu::bench::describe_input(file)));
  }
  return ok;
}

nlohmann::json audio_task(const fs::path& input, const fs::path& output, int i) {
  return {{"type", "convert-to-audio"},
          {"args",
           {{"task_id", "tiny-" + std::to_string(i)},
            {"input_path", input.string()},
            {"output_path", output.string()},
            {"format", "mp3"},
            {"bitrate", 192}}}};
}

bool fill_history(const fs::path& home, int rows) {
  fs::create_directories(home);
  auto started = nolu::storage::init_storage_at("sqlite://" + (home / "nolu.db").string());
  if (!started.ok()) return false;
  auto tx = started->stores.pool->begin();
  if (!tx.ok()) return false;
  for (int i = 0; i < rows; ++i) {
    const std::int64_t at = 1'700'000'000'000 + std::int64_t{i} * 1000;
    if (!tx->execute("INSERT INTO task_history (id, task_type, media_type, status, input_path, output_path, "
                     "output_size, title, created_at, finished_at, task_data) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                     {"old-" + std::to_string(i), "convert-to-audio", "audio", "finished", "/in/old.wav",
                      "/out/old.mp3", std::int64_t{4000}, "old.mp3", at, at + 500, "{}"})
             .ok())
      return false;
  }
  return tx->commit().ok();
}

// Two at once, as a small machine runs its queue.
constexpr int kTinyTaskParallelism = 2;

// CPU per queued task in a session that submits `tasks` tiny conversions at once.
double queued_task_cpu(const fs::path& home, const fs::path& input, int tasks) {
  const fs::path out = home / "out";
  fs::create_directories(out);
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < tasks; ++i) list.push_back(audio_task(input, out / ("tiny-" + std::to_string(i) + ".mp3"), i));
  const SessionRun run = run_session(
      home,
      {"usage", "media_task_submit '" + nlohmann::json{{"tasks", list}, {"priority", "normal"}}.dump() + "'",
       "wait_tasks", "usage"},
      {{"TANVERO_TASK_PARALLELISM", std::to_string(kTinyTaskParallelism)}});
  int written = 0;
  for (const auto& entry : fs::directory_iterator(out)) written += entry.is_regular_file() ? 1 : 0;
  if (!run.ok || run.usage.size() != 2 || written != tasks) return -1;
  return (run.usage[1].cpu_seconds - run.usage[0].cpu_seconds) / tasks;
}

bool bench_tiny_tasks(const fs::path& dir, const fs::path& input) {
  const int tasks = nolu::bench::full_or_quick(100, 20);
  const fs::path full_home = dir / "home-full-history";
  if (!fill_history(full_home, 2000)) {
    std::fprintf(stderr, "could not fill the history\n");
    return false;
  }
  const double empty = queued_task_cpu(dir / "home-empty-history", input, tasks);
  const double full = queued_task_cpu(full_home, input, tasks);
  const double encode =
      median_cpu({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", input.string(), "-c:a",
                  "libmp3lame", "-b:a", "192k", (dir / "ffmpeg.mp3").string()},
                 9);
  const double start_up = median_cpu({"ffmpeg", "-hide_banner", "-version"}, 9);
  if (empty < 0 || full < 0 || encode < 0 || start_up < 0) {
    std::fprintf(stderr, "a tiny-task session failed\n");
    return false;
  }
  const double own = std::max(encode - start_up, 1e-4);
  std::printf(
      "  tiny queued task: %.1f ms CPU (empty history), %.1f ms (2,000 rows); the encode's own %.1f ms "
      "(ffmpeg %.1f ms less its start-up %.1f ms): %.2fx and %.2fx\n",
      empty * 1e3, full * 1e3, own * 1e3, encode * 1e3, start_up * 1e3, empty / own, full / own);
  const std::string reference = "ffmpeg's CPU for the encode less its start-up (-version)";
  const std::string in = nolu::bench::input_text(nolu::bench::describe_input(input));
  row("CPU per tiny queued task, 2 at once, empty history (" + std::to_string(tasks) + " tasks)", reference, 1,
      fixed(empty * 1e3, 1) + " ms", fixed(own * 1e3, 1) + " ms", fixed(empty / own, 2), "", "aim <= 1.8x", in);
  row("CPU per tiny queued task, 2 at once, 2,000-row history (" + std::to_string(tasks) + " tasks)", reference, 1,
      fixed(full * 1e3, 1) + " ms", fixed(own * 1e3, 1) + " ms", fixed(full / own, 2), "",
      "full / empty history " + fixed(full / empty, 3) + " (aim <= 1.10)", in);
  return true;
}

// The JPEGs whose cards are counted: a baseline and a progressive one of 2560x1600 and the
// photos of two cameras, 12 MP and 24 MP, all with a camera's fine detail and grain.
bool bench_jpeg_cards(const fs::path& dir) {
  auto made = [&](const std::string& name, const std::string& size) {
    return nolu::bench::make_fixture(dir, nolu::bench::photo_fixture(name, size));
  };
  const auto baseline = made("baseline.jpg", "2560x1600");
  const auto twelve = made("photo12mp.jpg", "4000x3000");
  const auto camera = made("photo24mp.jpg", "6000x4000");
  if (!baseline || !twelve || !camera) return false;
  const auto progressive = nolu::bench::progressive_copy(*baseline, dir / "progressive.jpg");
  if (!progressive) return false;
  return bench_card_kinds(dir, {{"baseline 2560x1600", *baseline},
                                {"progressive 2560x1600", *progressive},
                                {"12 MP 4000x3000", *twelve},
                                {"24 MP camera 6000x4000", *camera}});
}

}  // namespace

// Cases (BENCH_CASES picks some): jpeg-cards tiny-tasks.
int main() {
  const nolu::bench::TempFolder dir("session");
  if (!dir.ok()) return 1;
  std::printf("== session: cards, tiny queued tasks\n");
  bool ok = true;
  if (nolu::bench::case_wanted("jpeg-cards")) ok = bench_jpeg_cards(dir.path()) && ok;
  if (nolu::bench::case_wanted("tiny-tasks")) {
    const auto tiny =
        nolu::bench::make_fixture(dir.path(), {"tiny.wav", {"-f", "lavfi", "-i", "sine=d=0.2", "-ac", "2"}});
    ok = tiny && bench_tiny_tasks(dir.path(), *tiny) && ok;
  }
  return ok ? 0 : 1;
}
