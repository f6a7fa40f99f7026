// The queue must survive the process dying at any moment: a child process (this test
// program, re-run on a disabled test) enqueues in a loop and reports each commit over a
// pipe; it is killed with SIGKILL at a random moment, and every reported row must be there.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <random>
#include <thread>

#include "storage_fixture.h"

extern char** environ;

namespace nolu::storage::testing {
namespace {
namespace fs = std::filesystem;

constexpr int kAckFd = 3;
constexpr const char* kDbEnv = "NOLU_STORAGE_CRASH_DB";
constexpr const char* kStartEnv = "NOLU_STORAGE_CRASH_START";
constexpr int kBatch = 5;

std::int64_t parse_int(std::string_view s) {
  std::int64_t v = -1;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

void ack(std::int64_t seq) {
  std::string line = std::to_string(seq) + "\n";
  if (::write(kAckFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(3);
}

// The child: single enqueues and batches in turn, each acknowledged after its commit.
TEST(StorageCrashChild, DISABLED_EnqueueUntilKilled) {
  const char* db = std::getenv(kDbEnv);
  if (!db) GTEST_SKIP();
  auto started = init_storage_at(sqlite_url(db));
  if (!started.ok()) std::_Exit(2);
  const MediaQueueStore& queue = started->stores.media_queue;
  std::int64_t seq = parse_int(std::getenv(kStartEnv));
  for (int round = 0;; ++round) {
    if (round % 2 == 0) {
      if (!queue.enqueue_media_task(task_json("convert-to-video", std::to_string(seq))).ok()) std::_Exit(4);
      ack(seq++);
    } else {
      std::vector<std::string> batch;
      for (int i = 0; i < kBatch; ++i) batch.push_back(task_json("compress-audio", std::to_string(seq + i)));
      if (!queue.enqueue_media_tasks(batch).ok()) std::_Exit(4);
      seq += kBatch;
      ack(seq - 1);
    }
  }
}

struct Child {
  pid_t pid = -1;
  int acks = -1;  // read end of the acknowledgement pipe
};

Child spawn_child(const fs::path& db, std::int64_t start) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Move both ends above the child's acknowledgement descriptor so the dup2 cannot hit one.
  for (int& fd : fds) {
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    fd = high;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kAckFd);  // the copy is not close-on-exec
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {exe, "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=StorageCrashChild.DISABLED_EnqueueUntilKilled"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text = {std::string(kDbEnv) + "=" + db.string(),
                                       std::string(kStartEnv) + "=" + std::to_string(start)};
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);

  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  child.acks = fds[0];
  return child;
}

// Reads acknowledgements until `wanted` have arrived (or the pipe ends); returns the last.
std::int64_t read_acks(int fd, int wanted, std::string& pending, int& seen) {
  std::int64_t last = -1;
  char buf[4096];
  while (seen < wanted || wanted < 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      last = parse_int(std::string_view(pending).substr(0, nl));
      pending.erase(0, nl + 1);
      ++seen;
    }
  }
  return last;
}

TEST(StorageCrash, EveryCommittedRowSurvivesASigkill) {
  nolu::testing::TempDir dir;
  fs::path db = dir / "nolu.db";
  std::random_device rd;
  unsigned seed = rd();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  std::int64_t next = 0;
  for (int round = 0; round < 3; ++round) {
    Child child = spawn_child(db, next);
    std::string pending;
    int seen = 0;
    int wanted = std::uniform_int_distribution<int>(20, 300)(rng);
    std::int64_t acked = read_acks(child.acks, wanted, pending, seen);
    ASSERT_GE(acked, next) << "the child reported no commit";
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with " << status;
    // Acknowledgements written before the kill are still in the pipe.
    std::int64_t later = read_acks(child.acks, -1, pending, seen);
    if (later > acked) acked = later;
    ::close(child.acks);

    auto c = open_raw(db);
    ASSERT_TRUE(c);
    auto check = c->fetch_one("PRAGMA integrity_check").value();
    EXPECT_EQ(check.at(0).as_text(), "ok");
    auto rows = c->fetch_all("SELECT task_data FROM media_queue ORDER BY id").value();
    // Rows are the sequence 0, 1, 2, ... in id order, with nothing missing up to the last
    // acknowledged one (a commit whose acknowledgement the kill cut off may follow).
    ASSERT_GE(static_cast<std::int64_t>(rows.size()), acked + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto key = read_test_task(rows[i].get_text("task_data").value());
      ASSERT_TRUE(key.ok());
      ASSERT_EQ(key->task_id, std::to_string(i)) << "row " << i;
    }
    EXPECT_LE(static_cast<std::int64_t>(rows.size()), acked + 1 + kBatch);
    next = static_cast<std::int64_t>(rows.size());
  }
}

}  // namespace
}  // namespace nolu::storage::testing
