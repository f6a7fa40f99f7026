// The queue survives the process being killed mid-run: the real program (nolu-dev invoke
// --wait, real video conversions) is killed with SIGKILL while a task runs, then started
// again with one more task. Every row still queued runs exactly once, the task that was
// running runs again (in its own history row, which the two-hour repair leaves alone while
// its queue row is taken), finished outputs stay.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "ipc/json.h"
#include "storage/startup.h"
#include "storage/stores.h"
#include "child_process.h"
#include "support/test_env.h"

namespace nolu::queue {
namespace {
namespace fs = std::filesystem;
using testing::Child;
using testing::submission;
using testing::task_event;

constexpr int kTasks = 10;
constexpr std::int64_t kThreeHoursMs = 3 * 3600 * 1000;

std::string video_task(const fs::path& input, const fs::path& out_dir, const std::string& id) {
  ipc::Json args{{"task_id", id},
                 {"input_path", input.string()},
                 {"output_path", (out_dir / (id + ".mkv")).string()},
                 {"format", "mkv"}};
  return ipc::write_json(ipc::Json{{"type", "convert-to-video"}, {"args", args}});
}

std::set<std::string> query_ids(storage::Pool& pool, const std::string& sql) {
  std::set<std::string> ids;
  auto rows = pool.fetch_all(sql);
  EXPECT_TRUE(rows.ok());
  if (rows.ok())
    for (const auto& row : *rows) ids.insert(*row.get_text("id"));
  return ids;
}

TEST(QueueCrash, KilledMidRunTheRunningTaskRunsAgainAndNothingRunsTwice) {
  nolu::testing::TempDir home;
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "1");
  env.unset("DATABASE_URL");
  const fs::path input = nolu::testing::media_fixture(
      "queue_crash.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                          "sine=duration=2", "-c:v", "libx264", "-c:a", "aac", "-shortest"});
  ASSERT_FALSE(input.empty());
  const fs::path out_dir = home / "out";
  fs::create_directories(out_dir);
  const std::string program = (nolu::testing::build_bin_dir() / "nolu-dev").string();
  auto run = [&](const std::vector<std::string>& tasks) {
    return std::make_unique<Child>(std::vector<std::string>{program, "--home", home.path().string(), "invoke", "--wait",
                                                            "media_task_submit", submission(tasks)});
  };

  std::vector<std::string> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push_back(video_task(input, out_dir, "t" + std::to_string(i)));

  const fs::path db = home / ".local/share/nolu/nolu.db";
  // Whether the task's start row is stored (it is written beside the job, not before it).
  auto started_row_stored = [&](const std::string& id) {
    storage::ConnectOptions options;
    options.filename = db.string();
    options.read_only = true;
    auto conn = storage::Connection::open(options);
    if (!conn.ok()) return false;
    auto row = (*conn)->fetch_optional(
        "SELECT \"id\" FROM \"task_history\" WHERE \"id\" = ? AND \"status\" = "
        "'processing'",
        {id});
    return row.ok() && row->has_value();
  };

  // First run: killed after three tasks have finished, while a task whose row has started
  // is in progress.
  std::map<std::string, std::uint64_t> finished_first;
  {
    auto child = run(tasks);
    ASSERT_TRUE(child->started());
    bool killed = false;
    while (auto line = child->next_line()) {
      auto event = task_event(*line);
      if (!event) continue;
      if (event->event_type == "complete") finished_first[event->task_id] = event->output_size.value_or(0);
      if (finished_first.size() >= 3 && event->event_type == "progress" && !finished_first.count(event->task_id) &&
          started_row_stored(event->task_id)) {
        child->kill_now();
        killed = true;
        break;
      }
    }
    ASSERT_TRUE(killed) << "the run ended before a fourth task was in progress";
    child->wait_exit();
  }

  std::set<std::string> queued, processing;
  {
    auto opened = storage::init_storage_at("sqlite://" + db.string());
    ASSERT_TRUE(opened.ok()) << opened.error().fatal_text();
    storage::Pool& pool = *opened->stores.pool;
    // Waiting and taken rows alike: the task that was running keeps its row.
    queued = query_ids(pool, "SELECT json_extract(\"task_data\", '$.args.task_id') AS \"id\" FROM \"media_queue\"");
    processing = query_ids(pool, "SELECT \"id\" FROM \"task_history\" WHERE \"status\" = 'processing'");
    // Old enough for the start-up repair, which must still leave it to the re-run.
    ASSERT_TRUE(pool.execute("UPDATE \"task_history\" SET \"created_at\" = \"created_at\" - ?, \"finished_at\" = "
                             "\"finished_at\" - ? WHERE \"status\" = 'processing'",
                             {kThreeHoursMs, kThreeHoursMs})
                    .ok());
  }
  ASSERT_EQ(processing.size(), 1u);
  EXPECT_TRUE(queued.count(*processing.begin())) << "the running task lost its queue row";
  EXPECT_EQ(finished_first.size() + queued.size(), static_cast<std::size_t>(kTasks));

  // Second run: one more task; the rows left behind start first.
  std::map<std::string, int> completes;
  std::vector<std::string> start_order;
  {
    auto child = run({video_task(input, out_dir, "t10")});
    ASSERT_TRUE(child->started());
    while (auto line = child->next_line()) {
      auto event = task_event(*line);
      if (!event) continue;
      if (event->event_type == "complete") ++completes[event->task_id];
      if (event->event_type == "progress" && (start_order.empty() || start_order.back() != event->task_id))
        start_order.push_back(event->task_id);
    }
    EXPECT_EQ(child->wait_exit(), 0);
  }
  std::set<std::string> expected = queued;
  expected.insert("t10");
  std::set<std::string> ran;
  for (const auto& [id, n] : completes) {
    EXPECT_EQ(n, 1) << id << " completed " << n << " times";
    ran.insert(id);
  }
  EXPECT_EQ(ran, expected);
  ASSERT_FALSE(start_order.empty());
  EXPECT_EQ(start_order.back(), "t10");

  auto opened = storage::init_storage_at("sqlite://" + db.string());
  ASSERT_TRUE(opened.ok());
  storage::Pool& pool = *opened->stores.pool;
  EXPECT_TRUE(query_ids(pool, "SELECT CAST(\"id\" AS TEXT) AS \"id\" FROM \"media_queue\"").empty());
  EXPECT_TRUE(query_ids(pool, "SELECT \"id\" FROM \"task_history\" WHERE \"status\" <> 'finished'").empty());
  EXPECT_EQ(query_ids(pool, "SELECT \"id\" FROM \"task_history\" WHERE \"status\" = 'finished'").size(),
            static_cast<std::size_t>(kTasks + 1));
  EXPECT_FALSE(fs::exists(out_dir / (*processing.begin() + "(1).mkv"))) << "the re-run wrote another name";

  for (const auto& [id, size] : finished_first) {
    const fs::path output = out_dir / (id + ".mkv");
    std::error_code ec;
    EXPECT_EQ(fs::file_size(output, ec), size) << output;
    std::string check = "ffmpeg -v error -i '" + output.string() + "' -f null - >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << output << " does not decode";
  }
}

}  // namespace
}  // namespace nolu::queue
