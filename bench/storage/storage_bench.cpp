// Media queue throughput on a database file in a temporary folder: rows per second for
// enqueue (one transaction per row, and one per batch of rows) and for take (one statement
// per row, from one taker and from several at once). No other program does this work, so
// the table has our figures alone.
//
//   bench_storage [rows]      rows per measurement (default 500, 100 with BENCH_QUICK=1;
//                             batched runs use 10x)
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/media_queue.h"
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

void report(const char* what, int rows, double seconds) {
  std::printf("  %-44s %8d rows %9.3f s %12.0f rows/s\n", what, rows, seconds, rows / seconds);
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

bool take_concurrent(const MediaQueueStore& queue, int rows) {
  std::atomic<int> taken{0};
  std::atomic<bool> failed{false};
  auto start = Clock::now();
  std::vector<std::thread> takers;
  for (int i = 0; i < kTakers; ++i)
    takers.emplace_back([&] {
      for (;;) {
        auto t = queue.dequeue_media_task(read_task);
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
  std::snprintf(label, sizeof label, "take, %d takers at once", kTakers);
  report(label, taken, seconds_since(start));
  return !failed && taken == rows;
}

}  // namespace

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
  bool ok = enqueue_single(queue, rows) && take_single(queue, rows) && enqueue_batched(queue, rows * 10) &&
            take_single(queue, rows * 10) && enqueue_batched(queue, rows * 10) && take_concurrent(queue, rows * 10);
  if (!ok) std::fprintf(stderr, "bench_storage: a queue operation failed\n");
  return ok ? 0 : 1;
}
