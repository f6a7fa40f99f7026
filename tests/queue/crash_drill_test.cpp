// The crash drill: the real program (nolu-dev invoke --wait, real conversions of a tiny
// clip) is killed with SIGKILL again and again, at random moments of submitting, running
// jobs and writing history, and started again after each kill; a last run lets the queue
// drain. With one task at a time and with four, afterwards:
//   - every submitted task (its submission answered) has finished, none lost;
//   - none ran twice to completion (one output name per task, no "name(1)", at most one
//     "complete");
//   - no file under a final name is partial (each decodes whole), no partial sibling is left;
//   - no history row is "processing";
//   - PRAGMA integrity_check answers "ok".
// The figures are printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <algorithm>

#include "child_process.h"
#include "ipc/json.h"
#include "storage/sqlite.h"
#include "support/test_env.h"

namespace nolu::queue {
namespace {
namespace fs = std::filesystem;
using testing::Child;
using testing::submission;
using testing::task_event;

constexpr int kKillsPerRound = 10;
constexpr int kTasksPerSubmission = 3;

struct Figures {
  int kills = 0;
  int submitted = 0;           // tasks whose submission was answered
  int unanswered = 0;          // tasks of submissions a kill cut off
  int completes = 0;           // "complete" events seen
  int restarts_with_work = 0;  // runs that found tasks left by the run before
};

std::string task_json(const fs::path& video, const fs::path& out_dir, const std::string& id) {
  // Two kinds of job, so that both the video and the audio writers are killed mid-file.
  const bool audio = id.back() % 2 == 0;
  ipc::Json args{{"task_id", id}, {"input_path", video.string()}};
  if (audio) {
    args["output_path"] = (out_dir / (id + ".mp3")).string();
    args["format"] = "mp3";
    return ipc::write_json(ipc::Json{{"type", "convert-to-audio"}, {"args", args}});
  }
  args["output_path"] = (out_dir / (id + ".mp4")).string();
  args["format"] = "mp4";
  return ipc::write_json(ipc::Json{{"type", "convert-to-video"}, {"args", args}});
}

bool decodes_whole(const fs::path& file) {
  std::string check = "ffmpeg -nostdin -v error -xerror -i '" + file.string() + "' -f null - >/dev/null 2>&1";
  return std::system(check.c_str()) == 0;
}

std::vector<std::string> texts(storage::Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto rows = db.fetch_all(sql);
  EXPECT_TRUE(rows.ok()) << sql;
  if (rows.ok())
    for (const auto& row : *rows) out.push_back(row.get_text("v").value_or("?"));
  return out;
}

class CrashDrill : public ::testing::TestWithParam<int> {};

TEST_P(CrashDrill, KillsAtRandomMomentsLoseNothingAndRunNothingTwice) {
  const int parallelism = GetParam();
  nolu::testing::TempDir home;
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", std::to_string(parallelism));
  env.unset("DATABASE_URL");
  const fs::path video = nolu::testing::media_fixture(
      "crash_drill.mp4", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=15:duration=1", "-f", "lavfi", "-i",
                          "sine=duration=1", "-c:v", "libx264", "-c:a", "aac", "-shortest"});
  ASSERT_FALSE(video.empty());
  const fs::path out_dir = home / "out";
  fs::create_directories(out_dir);
  const std::string program = (nolu::testing::build_bin_dir() / "nolu-dev").string();

  std::mt19937 random(static_cast<unsigned>(parallelism * 7919 + 17));
  Figures figures;
  std::set<std::string> submitted;
  std::map<std::string, int> completes;
  int next_id = 0;
  const auto started = std::chrono::steady_clock::now();

  // One run: submits a few new tasks and is killed at a random moment, or (the last run)
  // submits nothing and waits for the queue to drain.
  auto run = [&](bool kill) {
    std::vector<std::string> tasks, ids;
    if (kill) {
      for (int i = 0; i < kTasksPerSubmission; ++i) {
        ids.push_back("p" + std::to_string(parallelism) + "-" + std::to_string(next_id++));
        tasks.push_back(task_json(video, out_dir, ids.back()));
      }
    }
    Child child({program, "--home", home.path().string(), "invoke", "--wait", "media_task_submit", submission(tasks)});
    ASSERT_TRUE(child.started());
    // Kill moments: after a random time, or on the first "progress" (a job is writing),
    // or right after a "complete" (history rows of other tasks are being written).
    const int mode = static_cast<int>(random() % 3);
    const auto delay = std::chrono::milliseconds(random() % 900);
    const auto deadline = std::chrono::steady_clock::now() + delay;
    bool answered = false, saw_leftover = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto line = child.next_line_until(kill && mode == 0 ? deadline : give_up);
      if (!line) break;
      if (line->rfind("{\"answer\":", 0) == 0) answered = true;
      auto event = task_event(*line);
      if (event && !std::count(ids.begin(), ids.end(), event->task_id)) saw_leftover = true;
      if (event && event->event_type == "complete") ++completes[event->task_id];
      if (kill && event &&
          ((mode == 1 && event->event_type == "progress") || (mode == 2 && event->event_type == "complete")))
        break;
    }
    if (saw_leftover) ++figures.restarts_with_work;
    if (kill) {
      child.kill_now();
      ++figures.kills;
    }
    const int status = child.wait_exit();
    if (!kill) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    if (answered) submitted.insert(ids.begin(), ids.end());
    (answered ? figures.submitted : figures.unanswered) += static_cast<int>(ids.size());
  };
  for (int i = 0; i < kKillsPerRound; ++i) run(true);
  run(false);

  for (const auto& [id, n] : completes) {
    EXPECT_LE(n, 1) << id << " completed " << n << " times";
    figures.completes += n;
  }

  // The outputs: one whole file per finished task under its own name, nothing else.
  std::set<std::string> outputs;
  for (const auto& entry : fs::directory_iterator(out_dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.front(), '.') << "partial sibling left: " << name;
    EXPECT_EQ(name.find('('), std::string::npos) << "a task ran twice: " << name;
    EXPECT_TRUE(decodes_whole(entry.path())) << "partial file under a final name: " << name;
    outputs.insert(entry.path().stem().string());
  }

  storage::ConnectOptions options;
  options.filename = (home / ".local/share/nolu/nolu.db").string();
  auto db = storage::Connection::open(options);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(texts(**db, "SELECT \"integrity_check\" AS \"v\" FROM pragma_integrity_check"),
            std::vector<std::string>{"ok"});
  EXPECT_TRUE(texts(**db, "SELECT \"id\" AS \"v\" FROM \"task_history\" WHERE \"status\" <> 'finished'").empty());
  EXPECT_TRUE(texts(**db, "SELECT CAST(\"id\" AS TEXT) AS \"v\" FROM \"media_queue\"").empty());
  const auto finished = texts(**db, "SELECT \"id\" AS \"v\" FROM \"task_history\" WHERE \"status\" = 'finished'");
  const std::set<std::string> finished_ids(finished.begin(), finished.end());
  int lost = 0;
  for (const auto& id : submitted) {
    if (!finished_ids.count(id) || !outputs.count(id)) {
      ++lost;
      ADD_FAILURE() << id << " was submitted and never finished";
    }
  }
  // A cut-off submission is stored whole or not at all: its tasks finish or never appear.
  EXPECT_EQ(outputs, finished_ids);

  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "[crash drill] parallelism=" << parallelism << " kills=" << figures.kills
            << " submitted=" << figures.submitted << " cut_off_submissions_tasks=" << figures.unanswered
            << " finished=" << finished_ids.size() << " lost=" << lost << " completes=" << figures.completes
            << " restarts_resuming_work=" << figures.restarts_with_work << " seconds=" << seconds << std::endl;
  EXPECT_GE(figures.kills, kKillsPerRound);
}

INSTANTIATE_TEST_SUITE_P(Parallelism, CrashDrill, ::testing::Values(1, 4));

}  // namespace
}  // namespace nolu::queue
