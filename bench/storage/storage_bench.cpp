// Media queue throughput on a database file in a temporary folder: rows per second for
// enqueue (one transaction per row, and one per batch of rows) and for take (one statement
// per row, from one taker and from several at once). Then the task history at 10,000 rows
// (1,000 with BENCH_QUICK=1): a task's finishing write with its 2,000-row trim, the newest
// page of the history and of My Files, each with the history's indexes and beside the same
// work on the table without them. The queue's cases run again on the table without the
// index of its waiting rows, for comparison. No other program does this work, so the table has our
// figures alone.
//
//   bench_storage [rows]      rows per measurement (default 500, 100 with BENCH_QUICK=1;
//                             batched runs use 10x)
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/media_queue.h"
#include "storage/task_history.h"
#include "storage/startup.h"
#include "support/bench_setup.h"
#include "support/side_by_side.h"

namespace {
using nolu::storage::MediaQueueStore;
using nolu::storage::TaskKey;
using Clock = std::chrono::steady_clock;
using nolu::bench::seconds_since;

constexpr int kBatchSize = 100;
constexpr int kTakers = 4;

nolu::Result<TaskKey> read_task(std::string_view data) {
  auto j = nlohmann::json::parse(data, nullptr, false);
  if (j.is_discarded() || !j.contains("type") || !j.contains("args")) return nolu::err("not a task request");
  return TaskKey{j["type"].get<std::string>(), j["args"].value("task_id", "")};
}

std::string task(int i) {
  nlohmann::json j;
  j["type"] = "convert-to-video";
  j["args"] = {{"task_id", "task-" + std::to_string(i)},
               {"input_path", "/home/user/Videos/holiday-" + std::to_string(i) + ".mp4"},
               {"output_path", nullptr},
               {"format", "mp4"},
               {"video_codec", "libx264"},
               {"audio_codec", "aac"}};
  return j.dump();
}

// Appended to the queue's case names: empty for the table as the program makes it, or
// the comparison's variant.
std::string g_variant;

void report(const std::string& case_name, int rows, double seconds) {
  const std::string what = case_name + g_variant;
  std::printf("  %-58s %8d rows %9.3f s %12.0f rows/s\n", what.c_str(), rows, seconds, rows / seconds);
  nolu::bench::TableRow row;
  row.benchmark = "storage";
  row.case_name = std::string("media queue: ") + what;
  row.runs = 1;
  row.ours_wall = nolu::bench::fixed(seconds * 1e3 / rows, 3) + " ms per row";
  row.quality = nolu::bench::fixed(rows / seconds, 0) + " rows/s";
  row.input = std::to_string(rows) + " rows";
  nolu::bench::record_row(row);
}

bool enqueue_single(const MediaQueueStore& queue, int rows) {
  auto start = Clock::now();
  for (int i = 0; i < rows; ++i) {
    if (auto s = queue.enqueue_media_task(task(i)); !s.ok()) {
      std::fprintf(stderr, "enqueue failed: %s\n", s.error().c_str());
      return false;
    }
  }
  report("enqueue, one transaction per row", rows, seconds_since(start));
  return true;
}

bool enqueue_batched(const MediaQueueStore& queue, int rows) {
  std::vector<std::vector<std::string>> batches;
  for (int i = 0; i < rows; i += kBatchSize) {
    batches.emplace_back();
    for (int k = i; k < std::min(rows, i + kBatchSize); ++k) batches.back().push_back(task(k));
  }
  auto start = Clock::now();
  for (const auto& batch : batches) {
    if (auto s = queue.enqueue_media_tasks(batch); !s.ok()) {
      std::fprintf(stderr, "enqueue failed: %s\n", s.error().c_str());
      return false;
    }
  }
  char label[64];
  std::snprintf(label, sizeof label, "enqueue, batches of %d rows", kBatchSize);
  report(label, rows, seconds_since(start));
  return true;
}

bool take_single(const MediaQueueStore& queue, int rows) {
  auto start = Clock::now();
  int taken = 0;
  for (;;) {
    auto t = queue.dequeue_media_task(read_task);
    if (!t.ok()) {
      std::fprintf(stderr, "take failed: %s\n", t.error().c_str());
      return false;
    }
    if (!*t) break;
    ++taken;
  }
  report("take, one taker", taken, seconds_since(start));
  return taken == rows;
}

// Several threads taking, as the queue's slots do when tasks end together: the queue
// takes one row at a time under its take lock (so that a cancel or a clear sees a task
// either queued or running), and so does this, which measures what the program does.
bool take_concurrent(const MediaQueueStore& queue, int rows) {
  std::atomic<int> taken{0};
  std::atomic<bool> failed{false};
  std::mutex take_lock;
  auto start = Clock::now();
  std::vector<std::thread> takers;
  for (int i = 0; i < kTakers; ++i)
    takers.emplace_back([&] {
      for (;;) {
        auto t = [&] {
          std::lock_guard lock(take_lock);
          return queue.dequeue_media_task(read_task);
        }();
        if (!t.ok()) {
          std::fprintf(stderr, "take failed: %s\n", t.error().c_str());
          failed = true;
        }
        if (!t.ok() || !*t) return;
        ++taken;
      }
    });
  for (auto& t : takers) t.join();
  char label[64];
  std::snprintf(label, sizeof label, "take, %d threads through one take lock", kTakers);
  report(label, taken, seconds_since(start));
  return !failed && taken == rows;
}

constexpr const char* kHistoryIndexes[] = {"task_history_finished_at", "task_history_created_at",
                                           "task_history_status_created_at"};

nolu::storage::TaskHistoryRecord history_row(int i) {
  nolu::storage::TaskHistoryRecord r;
  r.id = "history-" + std::to_string(i);
  r.task_type = "convert-to-video";
  r.media_type = "video";
  r.status = i % 5 == 0 ? "error" : "finished";
  r.input_path = "/home/user/Videos/holiday-" + std::to_string(i) + ".mp4";
  r.output_path = "/home/user/Downloads/holiday-" + std::to_string(i) + ".mkv";
  r.output_size = 1'000'000 + i;
  r.title = "holiday-" + std::to_string(i) + ".mkv";
  r.created_at = 1'700'000'000'000 + std::int64_t{i} * 1000;
  r.finished_at = r.created_at + 500;
  r.task_data = task(i);
  return r;
}

// Makes the history `rows` rows long in one transaction, without the trim a task's own
// write does (as a history that grew before the trim was kept would be).
bool fill_history(nolu::storage::Pool& pool, int rows) {
  auto tx = pool.begin();
  if (!tx.ok() || !tx->execute("DELETE FROM task_history").ok()) return false;
  for (int i = 0; i < rows; ++i) {
    const auto r = history_row(i);
    auto done = tx->execute(
        "INSERT OR REPLACE INTO task_history (id, task_type, media_type, status, input_path, output_path, "
        "output_size, title, created_at, finished_at, task_data) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
        {r.id, r.task_type, r.media_type, r.status, r.input_path, r.output_path, r.output_size, r.title, r.created_at,
         r.finished_at, r.task_data});
    if (!done.ok()) return false;
  }
  return tx->commit().ok();
}

// Times `repeats` runs of `work` on a history of `rows` rows, refilled before each run.
template <class Work>
double time_history(nolu::storage::Pool& pool, int rows, int repeats, Work work) {
  double total = 0;
  for (int k = 0; k < repeats; ++k) {
    if (!fill_history(pool, rows)) return -1;
    auto start = Clock::now();
    if (!work(k)) return -1;
    total += seconds_since(start);
  }
  return total / repeats;
}

void report_history(const std::string& what, int rows, double indexed, double plain) {
  std::printf("  %-44s %8d rows %9.3f ms indexed %9.3f ms without (%.2fx)\n", what.c_str(), rows, indexed * 1e3,
              plain * 1e3, plain / indexed);
  nolu::bench::TableRow row;
  row.benchmark = "storage";
  row.case_name = "task history: " + what;
  row.runs = 1;
  row.ours_wall = nolu::bench::fixed(indexed * 1e3, 3) + " ms";
  row.reference = "the same table without its indexes";
  row.theirs_wall = nolu::bench::fixed(plain * 1e3, 3) + " ms";
  row.wall_ratio = nolu::bench::fixed(indexed / plain, 3);
  row.input = std::to_string(rows) + " rows";
  nolu::bench::record_row(row);
}

bool bench_history(const nolu::storage::Stores& stores, int rows) {
  auto& pool = *stores.pool;
  const auto& history = stores.task_history;
  const int repeats = 5;
  struct Case {
    std::string name;
    int rows;
    std::function<bool(int)> work;
  };
  // A task's end finds the history at its kept 2,000 rows and trims one.
  const std::vector<Case> cases = {
      {"finishing write with the trim", 2000,
       [&](int k) { return history.save_task_history(history_row(rows + k)).ok(); }},
      {"newest 50 of the history", rows,
       [&](int) { return history.list_task_history(nolu::storage::TaskHistoryQuery{}).ok(); }},
      {"newest 50 of My Files", rows, [&](int) { return history.list_my_files(nolu::storage::MyFilesQuery{}).ok(); }},
  };
  std::vector<double> indexed;
  for (const auto& c : cases) indexed.push_back(time_history(pool, c.rows, repeats, c.work));
  for (const char* index : kHistoryIndexes)
    if (!pool.execute(std::string("DROP INDEX IF EXISTS \"") + index + "\"").ok()) return false;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double plain = time_history(pool, cases[i].rows, repeats, cases[i].work);
    if (indexed[i] < 0 || plain < 0) {
      std::fprintf(stderr, "history case failed: %s\n", cases[i].name.c_str());
      return false;
    }
    report_history(cases[i].name, cases[i].rows, indexed[i], plain);
  }
  return nolu::storage::ensure_task_history_indexes(pool).ok();
}

}  // namespace

// The queue's cases in order: taken rows stay (as those of running tasks do), so each take
// finds more of them before the first waiting row.
bool bench_queue(const MediaQueueStore& queue, int rows) {
  return enqueue_single(queue, rows) && take_single(queue, rows) && enqueue_batched(queue, rows * 10) &&
         take_single(queue, rows * 10) && enqueue_batched(queue, rows * 10) && take_concurrent(queue, rows * 10);
}

// The same cases on an emptied table without the waiting rows' index, as a build before
// the index had it; the index is made again afterwards.
bool bench_queue_without_index(nolu::storage::Pool& pool, const MediaQueueStore& queue, int rows) {
  if (!pool.execute("DELETE FROM \"media_queue\"").ok() ||
      !pool.execute("DROP INDEX IF EXISTS \"media_queue_waiting\"").ok())
    return false;
  g_variant = ", without the waiting rows' index";
  const bool ok = bench_queue(queue, rows);
  g_variant.clear();
  return pool.execute(nolu::storage::media_queue_waiting_index_def()).ok() && ok;
}

int main(int argc, char** argv) {
  const int rows = nolu::bench::count_argument(argc, argv, nolu::bench::full_or_quick(500, 100));
  const nolu::bench::TempFolder dir("storage");
  if (!dir.ok()) return 1;
  auto started = nolu::storage::init_storage_at("sqlite://" + (dir / "nolu.db").string());
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().fatal_text().c_str());
    return 1;
  }
  std::printf("== storage: media queue on %s (WAL)\n", (dir / "nolu.db").c_str());
  const MediaQueueStore& queue = started->stores.media_queue;
  bool ok = bench_queue(queue, rows) && bench_queue_without_index(*started->stores.pool, queue, rows);
  if (!ok) std::fprintf(stderr, "bench_storage: a queue operation failed\n");
  const int history_rows = nolu::bench::full_or_quick(10'000, 1'000);
  std::printf("== storage: task history at %d rows\n", history_rows);
  const bool history_ok = bench_history(started->stores, history_rows);
  if (!history_ok) std::fprintf(stderr, "bench_storage: a history operation failed\n");
  return ok && history_ok ? 0 : 1;
}
