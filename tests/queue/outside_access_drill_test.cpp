// The database as the user's other programs meet it while the queue runs: the real program
// (nolu-dev session, real conversions of a tiny clip, four tasks at a time, so its pool
// opens several connections) is disturbed mid-queue by
//   1. another process that reads the database once and closes it;
//   2. another process that holds BEGIN EXCLUSIVE for 5 s;
//   3. a second program that submits and runs two tasks beside the running queue.
// After each, while the program still runs: its -wal is on disk (and not a deleted file it
// still writes to), another reader sees every task finished and no queue row, and
// PRAGMA integrity_check answers "ok"; after it ends, a restart runs nothing again (no
// "name(1)" file, no task event).
//
// And the owner of a database's unfinished rows: a second process on a database whose
// owner lives takes back none of the owner's running rows; once the owner was killed, it
// takes back all of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "ipc/json.h"
#include "storage/sqlite.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace nolu::queue::outside_access {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::submission;
using testing::task_event;

constexpr int kTasksPerPhase = 8;

std::string task_json(const fs::path& video, const fs::path& out_dir, const std::string& id, bool audio) {
  ipc::Json args{{"task_id", id}, {"input_path", video.string()}};
  args["output_path"] = (out_dir / (id + (audio ? ".mp3" : ".mp4"))).string();
  args["format"] = audio ? "mp3" : "mp4";
  return ipc::write_json(ipc::Json{{"type", audio ? "convert-to-audio" : "convert-to-video"}, {"args", args}});
}

fs::path tiny_clip() {
  return nolu::testing::media_fixture(
      "crash_drill.mp4", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=15:duration=1", "-f", "lavfi", "-i",
                          "sine=duration=1", "-c:v", "libx264", "-c:a", "aac", "-shortest"});
}

// A connection of this test process: to the program, another program.
std::unique_ptr<storage::Connection> outside_connection(const fs::path& db, bool read_only) {
  storage::ConnectOptions options;
  options.filename = db.string();
  options.read_only = read_only;
  options.create_if_missing = false;
  auto conn = storage::Connection::open(options);
  EXPECT_TRUE(conn.ok()) << conn.error();
  return conn.ok() ? std::move(conn).value() : nullptr;
}

std::vector<std::string> texts(storage::Connection& db, const std::string& sql, const storage::Params& params = {}) {
  std::vector<std::string> out;
  auto rows = db.fetch_all(sql, params);
  EXPECT_TRUE(rows.ok()) << sql << ": " << (rows.ok() ? "" : rows.error());
  if (rows.ok())
    for (const auto& row : *rows) out.push_back(row.get_text("v").value_or("?"));
  return out;
}

// The program's descriptors that name `file`, and those that name it deleted.
struct OpenFiles {
  int live = 0;
  int deleted = 0;
};
OpenFiles open_files_of(pid_t pid, const fs::path& file) {
  OpenFiles found;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(fd.path(), link_ec).string();
    if (target == file.string()) ++found.live;
    if (target == file.string() + " (deleted)") ++found.deleted;
  }
  return found;
}

class OutsideAccessDrill : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TANVERO_TASK_PARALLELISM", "4");
    env_.set("DATABASE_URL", "sqlite://" + db().string());
    fs::create_directories(db().parent_path());
    fs::create_directories(out_dir());
    video_ = tiny_clip();
    ASSERT_FALSE(video_.empty());
  }

  fs::path db() const { return dir_ / "data/nolu.db"; }
  fs::path out_dir() const { return dir_ / "out"; }
  std::string program() const { return (nolu::testing::build_bin_dir() / "nolu-dev").string(); }
  // Each program has a home of its own (and so its own single-instance address): only the
  // database is shared, as with a second instance on the fallback path.
  std::vector<std::string> in_home(const std::string& home, std::vector<std::string> args) const {
    std::vector<std::string> argv{program(), "--home", (dir_ / home).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  std::vector<std::string> new_tasks(int count, std::vector<std::string>& ids) {
    std::vector<std::string> tasks;
    for (int i = 0; i < count; ++i) {
      ids.push_back("t" + std::to_string(next_id_++));
      tasks.push_back(task_json(video_, out_dir(), ids.back(), next_id_ % 2 == 0));
    }
    return tasks;
  }

  // Reads the lines of the children until `done` holds or the limit passes; counts every
  // "complete" and notes every task event.
  bool read_until(std::vector<Child*> children, const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      // One line at a time, so that the caller acts as soon as `done` holds.
      for (Child* child : children) {
        auto line = child->next_line_until(std::chrono::steady_clock::now() + 20ms);
        if (!line) continue;
        if (line->rfind("{\"answer\":", 0) == 0) ++answers_;
        auto event = task_event(*line);
        if (!event) continue;
        ++events_;
        if (event->event_type == "complete") ++completes_[event->task_id];
      }
    }
    return true;
  }
  bool all_complete(const std::vector<std::string>& ids) const {
    return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return completes_.count(id) > 0; });
  }

  // What the running program must keep through any outside access, then what every other
  // reader must see.
  void expect_whole_while_running(pid_t program_pid, const std::vector<std::string>& ids, const std::string& phase) {
    EXPECT_TRUE(fs::exists(db().string() + "-wal")) << phase << ": the -wal is gone while the program runs";
    const OpenFiles wal = open_files_of(program_pid, db().string() + "-wal");
    EXPECT_EQ(wal.deleted, 0) << phase << ": the program writes into a deleted -wal";
    EXPECT_GE(wal.live, 1) << phase;
    auto reader = outside_connection(db(), true);
    ASSERT_TRUE(reader) << phase;
    EXPECT_TRUE(texts(*reader, "SELECT CAST(\"id\" AS TEXT) AS \"v\" FROM \"media_queue\"").empty())
        << phase << ": queue rows left";
    for (const std::string& id : ids)
      EXPECT_EQ(texts(*reader, "SELECT \"status\" AS \"v\" FROM \"task_history\" WHERE \"id\" = ?", {id}),
                std::vector<std::string>{"finished"})
          << phase << ": " << id;
    EXPECT_EQ(texts(*reader, "SELECT \"integrity_check\" AS \"v\" FROM pragma_integrity_check"),
              std::vector<std::string>{"ok"})
        << phase;
  }

  // A new start of the program on the database: it runs nothing again.
  void expect_restart_runs_nothing(const std::string& phase) {
    const int events_before = events_;
    Child restart(in_home("owner", {"invoke", "--wait", "get_task_history", "{}"}));
    ASSERT_TRUE(restart.started());
    while (auto line = restart.next_line()) {
      if (task_event(*line)) ++events_;
    }
    const int status = restart.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << phase << ": " << status;
    EXPECT_EQ(events_, events_before) << phase << ": the restart ran a task again";
    for (const auto& entry : fs::directory_iterator(out_dir())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find('('), std::string::npos) << phase << ": a task ran twice: " << name;
      EXPECT_NE(name.front(), '.') << phase << ": partial file left: " << name;
    }
    auto reader = outside_connection(db(), true);
    ASSERT_TRUE(reader);
    EXPECT_EQ(texts(*reader, "SELECT \"integrity_check\" AS \"v\" FROM pragma_integrity_check"),
              std::vector<std::string>{"ok"})
        << phase;
  }

  // One phase: the program runs a submission; `disturb` acts once the first task finished
  // while others still run or wait; the phase ends when every task of `ids` finished.
  void run_phase(const std::string& phase,
                 const std::function<void(Child& program, std::vector<std::string>& ids)>& disturb) {
    std::vector<std::string> ids;
    const auto tasks = new_tasks(kTasksPerPhase, ids);
    Child owner(in_home("owner", {"session"}), true);
    ASSERT_TRUE(owner.started());
    const int answers_before = answers_;
    ASSERT_TRUE(owner.write_line("media_task_submit '" + submission(tasks) + "'"));
    ASSERT_TRUE(read_until({&owner}, [&] { return answers_ > answers_before; })) << phase;
    ASSERT_TRUE(read_until({&owner}, [&] {
      return !completes_.empty() &&
             std::any_of(ids.begin(), ids.end(), [&](auto& id) { return completes_.count(id) > 0; });
    })) << phase;
    EXPECT_FALSE(all_complete(ids)) << phase << ": the queue drained before the disturbance";
    disturb(owner, ids);
    ASSERT_TRUE(read_until({&owner}, [&] { return all_complete(ids); })) << phase;
    for (const std::string& id : ids) EXPECT_EQ(completes_[id], 1) << phase << ": " << id;
    // One descriptor of the database per connection; the pool keeps what it opened.
    most_connections_ = std::max(most_connections_, open_files_of(owner.pid(), db()).live);
    expect_whole_while_running(owner.pid(), all_ids_ = merged(all_ids_, ids), phase);
    owner.close_input();
    while (owner.next_line()) {
    }
    const int status = owner.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << phase << ": " << status;
    expect_restart_runs_nothing(phase);
  }

  static std::vector<std::string> merged(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  nolu::testing::TempDir dir_;
  nolu::testing::ScopedEnv env_;
  fs::path video_;
  int next_id_ = 0;
  int answers_ = 0;
  int events_ = 0;
  int most_connections_ = 0;
  std::map<std::string, int> completes_;
  std::vector<std::string> all_ids_;
};

TEST_F(OutsideAccessDrill, AReadALongExclusiveLockAndASecondWriterLeaveTheQueueWhole) {
  run_phase("outside read", [&](Child&, std::vector<std::string>&) {
    auto reader = outside_connection(db(), true);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(texts(*reader, "SELECT CAST(COUNT(*) AS TEXT) AS \"v\" FROM \"task_history\"").empty());
  });
  run_phase("BEGIN EXCLUSIVE for 5 s", [&](Child&, std::vector<std::string>&) {
    auto holder = outside_connection(db(), false);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE").ok());
    // The span of the hold is the disturbance itself; nothing waits on it for a result.
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(holder->execute("COMMIT").ok());
  });
  run_phase("second writer", [&](Child& owner, std::vector<std::string>& ids) {
    std::vector<std::string> second_ids;
    const auto tasks = new_tasks(2, second_ids);
    Child second(in_home("second", {"invoke", "--wait", "media_task_submit", submission(tasks)}));
    ASSERT_TRUE(second.started());
    // Either program may run any waiting row; each runs once.
    ASSERT_TRUE(read_until({&owner, &second}, [&] { return all_complete(second_ids); }));
    while (second.next_line()) {
    }
    const int status = second.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ids.insert(ids.end(), second_ids.begin(), second_ids.end());
  });
  EXPECT_EQ(completes_.size(), static_cast<std::size_t>(3 * kTasksPerPhase + 2));
  // Four tasks at a time (and writers waiting out the lock): the pool opened more than its
  // first connection, and each later one must leave the earlier ones' locks alone.
  EXPECT_GE(most_connections_, 2) << "the pool opened one connection only";
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The rows of a live owner are its own: another process on the same database (with its
// own single-instance address) leaves them as they are; once the owner is gone they are
// taken back and run, each once.
TEST_F(OutsideAccessDrill, ASecondProcessRecoversNoRowsOfALiveOwnerAndAllOfAKilledOne) {
  Child owner(in_home("owner", {"session"}), true);
  ASSERT_TRUE(owner.started());
  ASSERT_TRUE(owner.write_line("get_task_history '{}'"));
  ASSERT_TRUE(read_until({&owner}, [&] { return answers_ > 0; }));

  // The owner's running tasks, as its queue marks them taken.
  std::vector<std::string> ids;
  const auto tasks = new_tasks(3, ids);
  {
    auto writer = outside_connection(db(), false);
    ASSERT_TRUE(writer);
    for (const std::string& task : tasks)
      ASSERT_TRUE(writer
                      ->execute("INSERT INTO \"media_queue\" (\"task_data\", \"created_at\", \"taken_at\") VALUES (?, "
                                "strftime('%s','now') * 1000, strftime('%s','now') * 1000)",
                                {task})
                      .ok());
  }
  auto taken_rows = [&] {
    auto reader = outside_connection(db(), true);
    return reader ? texts(*reader,
                          "SELECT CAST(\"id\" AS TEXT) AS \"v\" FROM \"media_queue\" WHERE \"taken_at\" IS NOT NULL")
                  : std::vector<std::string>{};
  };
  ASSERT_EQ(taken_rows().size(), 3u);

  const fs::path second_log = dir_ / "second.err";
  auto start_second = [&] {
    Child second(in_home("second", {"invoke", "--wait", "get_task_history", "{}"}), false, second_log.string());
    EXPECT_TRUE(second.started());
    while (auto line = second.next_line()) {
      auto event = task_event(*line);
      if (event && event->event_type == "complete") ++completes_[event->task_id];
    }
    return second.wait_exit();
  };

  EXPECT_EQ(start_second(), 0);
  EXPECT_EQ(taken_rows().size(), 3u) << "the live owner's rows were taken back";
  EXPECT_TRUE(completes_.empty()) << "a live owner's task ran in another process";
  EXPECT_NE(read_text(second_log).find("Interrupted tasks are left to the process that owns the database"),
            std::string::npos)
      << read_text(second_log);

  owner.kill_now();
  owner.wait_exit();
  EXPECT_EQ(start_second(), 0);
  EXPECT_TRUE(taken_rows().empty());
  for (const std::string& id : ids) EXPECT_EQ(completes_[id], 1) << id;
  auto reader = outside_connection(db(), true);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(texts(*reader, "SELECT CAST(\"id\" AS TEXT) AS \"v\" FROM \"media_queue\"").empty());
  for (const std::string& id : ids)
    EXPECT_EQ(texts(*reader, "SELECT \"status\" AS \"v\" FROM \"task_history\" WHERE \"id\" = ?", {id}),
              std::vector<std::string>{"finished"})
        << id;
  for (const auto& entry : fs::directory_iterator(out_dir()))
    EXPECT_EQ(entry.path().filename().string().find('('), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace nolu::queue::outside_access
