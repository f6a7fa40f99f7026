// The fault drill: the real program (nolu-dev session, real conversions of a short clip) is
// killed right after a cancel is answered, right after a stop-all is answered, while another
// program holds the database with BEGIN EXCLUSIVE for 8 s and right after that hold ends,
// and its input is ended while a job runs; it is started again after each. Afterwards
// every task has finished once or was cancelled (none waits: a last run drains the queue):
//   - no "name(1)" output, no partial sibling, no partial file under a final name;
//   - no history row "processing", no queue row left;
//   - a cancelled or stopped task never reports "complete" after its cancel;
//   - a session whose input ends while a job runs exits 0 (no crash at exit);
//   - PRAGMA integrity_check answers "ok".
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "child_process.h"
#include "ipc/json.h"
#include "storage/sqlite.h"
#include "support/test_env.h"

namespace nolu::queue {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::submission;
using testing::task_event;

class FaultCrashDrill : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TANVERO_TASK_PARALLELISM", "2");
    env_.unset("DATABASE_URL");
    video_ = nolu::testing::media_fixture(
        "fault_drill.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
                            "sine=duration=4", "-c:v", "libx264", "-c:a", "aac", "-shortest"});
    ASSERT_FALSE(video_.empty());
    out_ = home_ / "out";
    fs::create_directories(out_);
  }

  std::string task_json(const std::string& id) const {
    ipc::Json args{{"task_id", id},
                   {"input_path", video_.string()},
                   {"output_path", (out_ / (id + ".mkv")).string()},
                   {"format", "mkv"}};
    return ipc::write_json(ipc::Json{{"type", "convert-to-video"}, {"args", args}});
  }
  std::vector<std::string> new_tasks(const std::string& prefix, int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back(prefix + std::to_string(i));
    return ids;
  }

  std::unique_ptr<Child> session() {
    auto child =
        std::make_unique<Child>(std::vector<std::string>{program(), "--home", home_.path().string(), "session"}, true);
    EXPECT_TRUE(child->started());
    return child;
  }
  std::string program() const { return (nolu::testing::build_bin_dir() / "nolu-dev").string(); }

  // Reads the child's lines until `stop` says so (true) or the time is up (false),
  // counting every "complete" and noting which tasks were cancelled before it.
  template <class Stop>
  bool read_until(Child& child, std::chrono::steady_clock::time_point deadline, Stop stop) {
    for (;;) {
      auto line = child.next_line_until(deadline);
      if (!line) return false;
      if (auto event = task_event(*line); event && event->event_type == "complete") {
        ++completes_[event->task_id];
        // A task may finish in the moment before its cancel or stop lands; the end checks
        // that such a task is then recorded finished, with its output, and nothing else.
        if (cancelled_.count(event->task_id)) completed_near_cancel_.insert(event->task_id);
      }
      if (stop(*line)) return true;
    }
  }
  static bool is_answer(const std::string& line) { return line.rfind("{\"answer\":", 0) == 0; }
  static auto progress_of(const std::string& id) {
    return [id](const std::string& line) {
      auto event = task_event(line);
      return event && event->task_id == id && event->event_type == "progress";
    };
  }
  auto soon() const { return std::chrono::steady_clock::now() + 60s; }

  // Submits the tasks in a new session and waits until `running` reports progress.
  std::unique_ptr<Child> submit_and_wait(const std::vector<std::string>& ids, const std::string& running) {
    std::vector<std::string> tasks;
    for (const auto& id : ids) tasks.push_back(task_json(id));
    submitted_.insert(ids.begin(), ids.end());
    auto child = session();
    EXPECT_TRUE(child->write_line("media_task_submit '" + submission(tasks) + "'"));
    EXPECT_TRUE(read_until(*child, soon(), progress_of(running))) << running << " never ran";
    return child;
  }

  // A last run that lets the queue drain.
  void drain() {
    Child child(
        {program(), "--home", home_.path().string(), "invoke", "--wait", "media_task_has_running_by_type", "{}"});
    read_until(child, soon(), [](const std::string&) { return false; });
    const int status = child.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::vector<std::string> texts(storage::Connection& db, const std::string& sql) {
    std::vector<std::string> out;
    auto rows = db.fetch_all(sql);
    EXPECT_TRUE(rows.ok()) << sql;
    if (rows.ok())
      for (const auto& row : *rows) out.push_back(row.get_text("v").value_or("?"));
    return out;
  }
  std::unique_ptr<storage::Connection> open_db() {
    storage::ConnectOptions options;
    options.filename = (home_ / ".local/share/nolu/nolu.db").string();
    auto db = storage::Connection::open(options);
    EXPECT_TRUE(db.ok()) << db.error();
    return db.ok() ? std::move(db).value() : nullptr;
  }

  nolu::testing::TempDir home_;
  nolu::testing::ScopedEnv env_;
  fs::path video_, out_;
  std::set<std::string> submitted_, cancelled_, completed_near_cancel_;
  std::map<std::string, int> completes_;
};

TEST_F(FaultCrashDrill, KillsAfterCancelsStopsAndADatabaseHeldByAnotherProgramKeepThePromise) {
  const auto started = std::chrono::steady_clock::now();
  {  // Killed right after a running task's cancel was answered.
    auto ids = new_tasks("cancel", 3);
    auto child = submit_and_wait(ids, ids[0]);
    cancelled_.insert(ids[0]);
    ASSERT_TRUE(child->write_line("media_task_cancel_task '{\"id\":\"" + ids[0] + "\"}'"));
    ASSERT_TRUE(read_until(*child, soon(), is_answer));
    child->kill_now();
  }
  {  // Killed right after a stop-all was answered: nothing of it runs again.
    auto ids = new_tasks("stop", 3);
    auto child = submit_and_wait(ids, ids[0]);
    cancelled_.insert(submitted_.begin(), submitted_.end());
    ASSERT_TRUE(child->write_line("media_task_clear_by_type_with_stop '{\"stopRunning\":true}'"));
    ASSERT_TRUE(read_until(*child, soon(), is_answer));
    child->kill_now();
  }
  cancelled_.clear();  // the later runs may finish what the stop-all left of older rounds
  for (const bool kill_during_hold : {true, false}) {
    // Another program holds the database for 8 s while tasks run; the program is killed
    // in the middle of the hold, or right after it.
    auto ids = new_tasks(kill_during_hold ? "held" : "after", 3);
    auto child = submit_and_wait(ids, ids[0]);
    auto holder = open_db();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE").ok());
    const auto hold_end = std::chrono::steady_clock::now() + 8s;
    read_until(*child, kill_during_hold ? hold_end - 4s : hold_end, [](const std::string&) { return false; });
    if (kill_during_hold) child->kill_now();
    read_until(*child, hold_end, [](const std::string&) { return false; });
    ASSERT_TRUE(holder->execute("COMMIT").ok());
    if (!kill_during_hold) {
      read_until(*child, std::chrono::steady_clock::now() + 300ms, [](const std::string&) { return false; });
      child->kill_now();
    }
  }
  for (int run = 0; run < 2; ++run) {
    // The input ends while a job runs: the jobs stop, the rows stay, the exit is clean.
    auto ids = new_tasks("quit" + std::to_string(run) + "-", 2);
    auto child = submit_and_wait(ids, ids[0]);
    child->close_input();
    read_until(*child, soon(), [](const std::string&) { return false; });
    const int status = child->wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit " << (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status)) : std::to_string(status));
  }
  drain();

  for (const auto& [id, n] : completes_) EXPECT_LE(n, 1) << id << " completed " << n << " times";
  std::set<std::string> outputs;
  for (const auto& entry : fs::directory_iterator(out_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.front(), '.') << "partial sibling left: " << name;
    EXPECT_EQ(name.find('('), std::string::npos) << "a task ran twice: " << name;
    outputs.insert(entry.path().stem().string());
  }
  auto db = open_db();
  ASSERT_TRUE(db);
  EXPECT_EQ(texts(*db, "SELECT \"integrity_check\" AS \"v\" FROM pragma_integrity_check"),
            std::vector<std::string>{"ok"});
  EXPECT_TRUE(texts(*db, "SELECT CAST(\"id\" AS TEXT) AS \"v\" FROM \"media_queue\"").empty()) << "a row was left";
  std::map<std::string, std::string> status;
  auto rows = db->fetch_all("SELECT \"id\", \"status\" FROM \"task_history\"");
  ASSERT_TRUE(rows.ok());
  for (const auto& row : *rows) status[row.get_text("id").value()] = row.get_text("status").value();
  for (const auto& id : completed_near_cancel_)
    EXPECT_EQ(status.count(id) ? status[id] : "none", "finished") << id << " sent complete after its cancel";
  for (const auto& id : submitted_) {
    const std::string s = status.count(id) ? status[id] : "none";
    if (id.rfind("cancel", 0) == 0 || id.rfind("stop", 0) == 0) {
      // Cancelled or stopped while running, finished in the moment before its cancel landed,
      // or cleared while it waited (no row at all); never more than one of them.
      EXPECT_TRUE(s == "cancelled" || s == "finished" || s == "none") << id << " " << s;
      EXPECT_EQ(outputs.count(id) > 0, s == "finished") << id << " " << s;
    } else {
      EXPECT_EQ(s, "finished") << id;
      EXPECT_TRUE(outputs.count(id)) << id;
    }
  }
  std::cout << "[fault drill] tasks=" << submitted_.size()
            << " seconds=" << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
            << std::endl;
}

}  // namespace
}  // namespace nolu::queue
