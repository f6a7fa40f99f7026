// The queue's own cost: tiny tasks whose jobs do nothing, from submission until every
// history row is stored, on a database file in a temporary folder. Reports tasks per second
// and the time per task, which is all dispatcher and storage (take, bookkeeping, events,
// history rows): the dispatcher starts the next task as soon as one ends. No other program
// does this work, so the table has our figures alone. Aim at parallelism 1: at least 200
// tasks/s, under 5 ms per task. Median of the runs.
//
//   bench_queue [runs]      runs per parallelism (default 5); BENCH_QUICK=1: 50 tasks a run
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/log.h"
#include "host/app_handle.h"
#include "queue/media_task_queue.h"
#include "storage/startup.h"
#include "storage/stores.h"
#include "support/bench_setup.h"
#include "support/side_by_side.h"

namespace {
using Clock = std::chrono::steady_clock;

// The application as the queue sees it, counting the events it is sent and keeping none
// (so the measurement holds no page, no window and no growing list).
class CountingHost final : public nolu::host::AppHandle {
 public:
  std::shared_ptr<nolu::host::Window> window(std::string_view label) override {
    return label == nolu::host::kMainWindow ? main_ : nullptr;
  }
  void emit(std::string_view, std::string) override { events_.fetch_add(1, std::memory_order_relaxed); }
  nolu::Status send_channel(std::uint32_t, std::vector<std::uint8_t>) override { return {}; }
  std::size_t events() const { return events_.load(); }

 private:
  class MainWindow final : public nolu::host::Window {
   public:
    std::string label() const override { return std::string(nolu::host::kMainWindow); }
    void unminimize() override {}
    void show() override {}
    void set_focus() override {}
    nolu::Status navigate(const std::string&) override { return {}; }
  };
  std::shared_ptr<MainWindow> main_ = std::make_shared<MainWindow>();
  std::atomic<std::size_t> events_{0};
};

nolu::queue::JobRunners instant_jobs() {
  nolu::queue::JobRunners jobs;
  jobs.convert_audio = [](nolu::transcode::AudioConversionRequest request, const nolu::job::JobEvents& events)
      -> nolu::job::JobResult<nolu::ipc::MediaDetails> {
    events.complete(request.output_path);
    nolu::ipc::MediaDetails details;
    details.path = request.output_path;
    return details;
  };
  // Only audio conversions are submitted; the other runners are never called.
  return jobs;
}

std::vector<nolu::ipc::MediaTaskRequest> tiny_tasks(int count, int round) {
  std::vector<nolu::ipc::MediaTaskRequest> tasks;
  for (int i = 0; i < count; ++i) {
    nolu::ipc::AudioConversionArgs args;
    args.task_id = "r" + std::to_string(round) + "-" + std::to_string(i);
    args.input_path = "/bench/in.wav";
    args.output_path = "/bench/out.mp3";
    args.format = "mp3";
    tasks.push_back({nolu::ipc::MediaTaskType::kConvertToAudio, args});
  }
  return tasks;
}

// Standard output into /dev/null for the object's life.
class StdoutToNull {
 public:
  StdoutToNull() {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~StdoutToNull() {
    std::cout.flush();
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  StdoutToNull(const StdoutToNull&) = delete;
  StdoutToNull& operator=(const StdoutToNull&) = delete;

 private:
  int saved_ = -1;
};

struct Measure {
  double seconds = 0;
  std::size_t events = 0;
};

Measure run_round(const std::shared_ptr<nolu::storage::Database>& database, int count, int round) {
  auto queue = nolu::queue::MediaTaskQueue::create(database, instant_jobs());
  auto host = std::make_shared<CountingHost>();
  auto tasks = tiny_tasks(count, round);
  // The queue prints a line per task; keep the report readable. The lines go to /dev/null
  // at the descriptor: job threads print at once, and std::cout's own stream buffer is
  // safe for that, where a string buffer swapped in would not be.
  const StdoutToNull quiet;
  auto start = Clock::now();
  auto pending = queue->submit(tasks);
  if (pending.ok()) queue->start_worker(host);
  queue->wait_until_idle();
  auto elapsed = nolu::bench::seconds_since(start);
  if (!pending.ok()) {
    std::fprintf(stderr, "bench_queue: submit failed: %s\n", pending.error().c_str());
    std::exit(1);
  }
  return {elapsed, host->events()};
}

}  // namespace

int main(int argc, char** argv) {
  namespace bench = nolu::bench;
  const int runs = bench::run_count(argc, argv, 5);
  const int count = bench::full_or_quick(200, 50);
  nolu::log::Options quiet;  // the dispatcher's start line, once per run
  quiet.to_stdout = false;
  (void)nolu::log::init(quiet);
  const nolu::bench::TempFolder dir("queue");
  if (!dir.ok()) return 1;
  auto opened = nolu::storage::init_storage_at("sqlite://" + (dir / "nolu.db").string());
  if (!opened.ok()) {
    std::fprintf(stderr, "bench_queue: %s\n", opened.error().fatal_text().c_str());
    return 1;
  }
  auto database = std::make_shared<nolu::storage::Database>();
  database->publish(opened->stores);

  std::printf("== queue: %d tasks per run, jobs that do nothing, %d runs per parallelism\n", count, runs);
  std::printf("  %-12s %12s %26s %8s\n", "parallelism", "tasks/s", "ms per task min/median/max", "events");
  int round = 0;
  bool ok = true;
  for (const char* parallelism : {"1", "4", "32"}) {
    setenv("TANVERO_TASK_PARALLELISM", parallelism, 1);
    std::vector<double> per_task;
    std::size_t events = 0;
    for (int i = 0; i < runs; ++i) {
      const Measure m = run_round(database, count, round++);
      per_task.push_back(m.seconds / count);
      events = m.events;
      ok = ok && m.events == static_cast<std::size_t>(count);
    }
    const bench::Spread s = bench::spread_of(per_task);
    const bool first = std::string(parallelism) == "1";
    std::printf("  %-12s %12.1f %10.3f/%.3f/%.3f %s %8zu\n", parallelism, 1 / s.median, s.min * 1e3, s.median * 1e3,
                s.max * 1e3, first ? bench::verdict(1 / s.median >= 200 && s.median < 0.005, "(below the aim)") : "",
                events);
    bench::TableRow row;
    row.benchmark = "queue";
    row.case_name = std::string("tasks that do nothing, parallelism ") + parallelism;
    row.runs = runs;
    row.ours_wall = bench::fixed(s.median * 1e3, 3) + " ms per task";
    row.quality = bench::fixed(1 / s.median, 0) + " tasks/s" + (first ? " (aim >= 200, < 5 ms per task)" : "");
    row.input = std::to_string(count) + " tasks per run";
    bench::record_row(row);
  }
  return ok ? 0 : 1;
}
