// The program as a user starts it: single instance across two real processes, the
// storage opened at start-up, and the fatal path of a storage that does not open.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "base/clock.h"
#include "base/process.h"
#include "storage/db.h"
#include "storage/startup.h"
#include "storage/task_history.h"
#include "support/test_env.h"
#include "support/wait.h"

extern char** environ;

namespace nolu {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// `nolu --headless` in the background, its standard output in a file.
class RunningInstance {
 public:
  explicit RunningInstance(const fs::path& out_file) : out_(out_file) {
    std::string program = (testing::build_bin_dir() / "nolu").string();
    char* argv[] = {program.data(), const_cast<char*>("--headless"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RunningInstance() { stop(); }

  // Waits until the log file or standard output holds `text`.
  bool wait_for(const fs::path& file, std::string_view text) const {
    return testing::wait_until([&] { return read_file(file).find(text) != std::string::npos; }, 10s);
  }
  const fs::path& out() const { return out_; }

  // SIGTERM, then the exit status (-1 when it did not exit normally).
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  fs::path out_;
  pid_t pid_ = 0;
  int status_ = -1;
};

fs::path log_file(const testing::TempHome& home) { return home.path() / ".local/share/com.nolu/logs/nolu.log"; }

TEST(Startup, SecondLaunchForwardsToTheFirst) {
  testing::TempHome home;
  RunningInstance first(home.path() / "first.out");
  ASSERT_TRUE(first.wait_for(log_file(home), "App setup completed")) << read_file(log_file(home));
  EXPECT_TRUE(fs::exists(home.path() / ".local/share/nolu/nolu.db")) << "storage not opened";
  // The shipped program does not read the development front-end variable at all.
  EXPECT_EQ(read_file(log_file(home)).find("Using local frontend"), std::string::npos) << read_file(log_file(home));

  std::string program = (testing::build_bin_dir() / "nolu").string();
  process::Options in_home;
  in_home.working_dir = home.path();
  auto second = process::run({program, "--headless", "nolu://auth/callback?code=x"}, in_home);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->exit_code, 0) << second->err;
  EXPECT_EQ(second->out, "") << "a forwarded launch starts nothing";

  std::string expected = R"({"event":"single-instance","payload":{"args":[)" + nlohmann::json(program).dump() +
                         R"(,"nolu://auth/callback?code=x"],"cwd":)" +
                         nlohmann::json(fs::canonical(home.path()).string()).dump() + "}}";
  EXPECT_TRUE(first.wait_for(first.out(), expected)) << read_file(first.out());
  EXPECT_TRUE(first.wait_for(log_file(home), "headless window main:set_focus"));
  std::string log = read_file(log_file(home));
  auto unminimize = log.find("headless window main:unminimize");
  auto show = log.find("headless window main:show");
  auto focus = log.find("headless window main:set_focus");
  EXPECT_TRUE(unminimize < show && show < focus) << log;
  EXPECT_EQ(log.find("code=x"), std::string::npos) << "the forwarded redirect must not reach the log file";
  EXPECT_EQ(first.stop(), 0);
}

// Help and version are answered by the launch itself, with or without a display, and
// neither reach nor wait for a running instance.
TEST(Startup, HelpAndVersionAnswerWithoutWindowOrForwarding) {
  testing::TempHome home;
  RunningInstance first(home.path() / "first.out");
  ASSERT_TRUE(first.wait_for(log_file(home), "App setup completed")) << read_file(log_file(home));
  std::string program = (testing::build_bin_dir() / "nolu").string();
  struct Case {
    std::vector<std::string> args;
    std::string display;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {{program, "--version"}, "", "nolu " NOLU_VERSION "\n"},
      {{program, "--version"}, ":987", "nolu " NOLU_VERSION "\n"},
      {{program, "--help"}, "", "Usage: nolu"},
      {{program, "--headless", "--help"}, ":987", "Usage: nolu"},
      {{program, "nolu://auth/callback?code=c", "--help"}, "", "Usage: nolu"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    env.unset("WAYLAND_DISPLAY");
    if (c.display.empty()) env.unset("DISPLAY");
    else env.set("DISPLAY", c.display);
    auto run = process::run(c.args);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->exit_code, 0) << c.args.back() << ": " << run->err;
    EXPECT_EQ(run->out.rfind(c.expected_start, 0), 0u) << run->out;
    if (c.expected_start == "Usage: nolu") {
      EXPECT_NE(run->out.find("`" + (testing::build_bin_dir() / "nolu-dev").string() + "`"), std::string::npos)
          << "the runner by its whole path: " << run->out;
    }
    EXPECT_EQ(run->err, "") << c.args.back();
  }
  EXPECT_NE(std::string(NOLU_VERSION).find('.'), std::string::npos);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(read_file(first.out()).find("single-instance"), std::string::npos)
      << "help and version are not forwarded: " << read_file(first.out());
}

// An unknown option ends the launch with a short usage and status 2 before the guard: the
// running instance hears nothing of it.
TEST(Startup, UnknownOptionsAreRefusedBeforeForwarding) {
  testing::TempHome home;
  RunningInstance first(home.path() / "first.out");
  ASSERT_TRUE(first.wait_for(log_file(home), "App setup completed")) << read_file(log_file(home));
  const std::string program = (testing::build_bin_dir() / "nolu").string();
  const std::vector<std::vector<std::string>> cases = {
      {program, "--bogus"},
      {program, "nolu://auth/callback?code=c", "-x"},
      {program, "--headless", "--headles"},
      {program, "--display=:1", "--version=2"},
      {program, "--bogus", "--help"},
  };
  for (const auto& args : cases) {
    auto run = process::run(args);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->exit_code, 2) << args.back() << ": " << run->err;
    EXPECT_EQ(run->out, "") << args.back();
    EXPECT_EQ(run->err.rfind("nolu: unknown option '", 0), 0u) << run->err;
    EXPECT_NE(run->err.find("Usage: nolu"), std::string::npos) << run->err;
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(read_file(first.out()).find("single-instance"), std::string::npos)
      << "refused launches are not forwarded: " << read_file(first.out());
}

// What the program itself, GTK and the desktop pass is accepted, in both forms of a value.
TEST(Startup, AcceptedArgumentsAreNotRefused) {
  const std::vector<std::vector<std::string>> accepted = {
      {"nolu"},
      {"nolu", "nolu://auth/callback?code=c"},
      {"nolu", "--automation", "--version", "-V", "--help", "-h"},
      {"nolu", "--display", ":1", "--class=Nolu", "--name", "nolu", "--gtk-module=canberra", "--g-fatal-warnings"},
      {"nolu", "--gdk-debug=events", "--gtk-debug", "misc", "--sync", "-"},
      {"nolu", "--", "--not-an-option"},
  };
  const app::BuildKind development{.development = true};
  for (const auto& args : accepted) EXPECT_EQ(app::refused_argument(args, development), std::nullopt) << args.back();
  EXPECT_NE(app::refused_argument({"nolu", "--display", ":1", "--frob"}), std::nullopt);
  EXPECT_NE(app::refused_argument({"nolu", "--automation=yes"}, development), std::nullopt);
}

// WebKit's automation and inspector listen on TCP, where every local user can reach them: the
// shipped program refuses the option before anything starts, a development build takes it.
TEST(Startup, OnlyADevelopmentBuildAcceptsAutomation) {
  EXPECT_EQ(app::refused_argument({"nolu", "--automation"}, {.development = true}), std::nullopt);
  const auto refusal = app::refused_argument({"nolu", "nolu://auth/callback?code=c", "--automation"});
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->rfind(std::string(app::kAutomationRefused), 0), 0u) << *refusal;

  testing::TempHome home;
  RunningInstance first(home.path() / "first.out");
  ASSERT_TRUE(first.wait_for(log_file(home), "App setup completed")) << read_file(log_file(home));
  auto run = process::run({(testing::build_bin_dir() / "nolu").string(), "--automation"});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 2) << run->err;
  EXPECT_EQ(run->err.rfind(std::string(app::kAutomationRefused), 0), 0u) << run->err;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(read_file(first.out()).find("single-instance"), std::string::npos) << read_file(first.out());
}

// A deep link longer than the running instance takes is dropped with a Warn line; the rest of
// the launch still reaches the running instance and this launch ends there.
TEST(Startup, AnOverlongDeepLinkIsDroppedAndTheRestForwarded) {
  // Arguments that fit alone but not together: the longest goes until the message fits.
  const std::vector<std::string> two = {"nolu", std::string(40'000, 'a'), std::string(40'001, 'b'), "x"};
  EXPECT_EQ(app::forwardable_args(two, "/"), (std::vector<std::string>{"nolu", two[1], "x"}));

  testing::TempHome home;
  RunningInstance first(home.path() / "first.out");
  ASSERT_TRUE(first.wait_for(log_file(home), "App setup completed")) << read_file(log_file(home));
  const std::string program = (testing::build_bin_dir() / "nolu").string();
  const std::string long_link = "nolu://auth/callback?code=" + std::string(70'000 - 26, 'x');
  ASSERT_EQ(long_link.size(), 70'000u);
  process::Options in_home;
  in_home.working_dir = home.path();
  auto second = process::run({program, "--headless", long_link, "nolu://auth/callback?code=short"}, in_home);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->exit_code, 0) << second->err;
  EXPECT_EQ(second->out, "") << "a forwarded launch starts nothing";
  EXPECT_NE(second->err.find("an argument of 70000 bytes does not fit"), std::string::npos) << second->err;
  EXPECT_EQ(second->err.find(std::string(app::kForwardingFailed)), std::string::npos) << second->err;
  const std::string expected = R"({"event":"single-instance","payload":{"args":[)" + nlohmann::json(program).dump() +
                               R"(,"nolu://auth/callback?code=short"],"cwd":)";
  EXPECT_TRUE(first.wait_for(first.out(), expected)) << read_file(first.out()).substr(0, 500);
  EXPECT_EQ(first.stop(), 0);
}

// Without a display the window program cannot start; its message names the ways that need none.
TEST(Startup, WithoutDisplayTheMessageNamesHeadlessAndTheRunner) {
  testing::TempHome home;
  testing::ScopedEnv env;
  env.unset("DISPLAY");
  env.unset("WAYLAND_DISPLAY");
  auto run = process::run({(testing::build_bin_dir() / "nolu").string()});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 101) << run->err;
  EXPECT_NE(run->err.find("cannot open the display"), std::string::npos) << run->err;
  EXPECT_NE(run->err.find("nolu --headless"), std::string::npos) << run->err;
  EXPECT_NE(run->err.find("`" + (testing::build_bin_dir() / "nolu-dev").string() + "`"), std::string::npos)
      << "the runner by its whole path: " << run->err;
}

TEST(Startup, StaleSocketOfAnEndedInstanceIsTakenOver) {
  testing::TempHome home;
  {
    RunningInstance first(home.path() / "first.out");
    ASSERT_TRUE(first.wait_for(log_file(home), "App setup completed"));
  }
  // SIGKILL-like leftovers: the socket file stays; a new start must not forward into it.
  ASSERT_TRUE(fs::exists(home.path() / ".run/nolu/single-instance.sock"));
  fs::remove(log_file(home));
  RunningInstance again(home.path() / "again.out");
  ASSERT_TRUE(again.wait_for(log_file(home), "App setup completed")) << read_file(again.out());
  std::string program = (testing::build_bin_dir() / "nolu").string();
  auto forwarded = process::run({program, "nolu://x"});
  ASSERT_TRUE(forwarded.ok());
  EXPECT_EQ(forwarded->exit_code, 0);
  EXPECT_TRUE(again.wait_for(again.out(), R"("nolu://x"])"));
}

TEST(Startup, StorageThatDoesNotOpenIsFatal) {
  testing::TempHome home;
  fs::create_directories(home.path() / ".local/share");
  std::ofstream(home.path() / ".local/share/nolu") << "not a folder";
  auto run = process::run({(testing::build_bin_dir() / "nolu").string(), "--headless"});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 101);
  EXPECT_NE(run->err.find("failed to init db: "), std::string::npos) << run->err;
  EXPECT_NE(run->err.find("fatal error at "), std::string::npos) << run->err;
}

// An address left in the environment is named, so the user knows what to unset.
TEST(Startup, ADatabaseUrlThatDoesNotOpenNamesTheVariable) {
  testing::TempHome home;
  process::Options options;
  options.extra_env = {"DATABASE_URL=postgres://x"};
  auto run = process::run({(testing::build_bin_dir() / "nolu").string(), "--headless"}, options);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 101);
  EXPECT_NE(run->err.find("failed to init db: unsupported database URL scheme `postgres` (the database address comes "
                          "from the environment variable DATABASE_URL)"),
            std::string::npos)
      << run->err;
}

TEST(Startup, TasksLeftRunningOverTwoHoursAreInterrupted) {
  testing::TempHome home;
  fs::path db = home.path() / "tasks.db";
  std::int64_t now = clock::now_ms();
  {
    // Written as an ended earlier run would have left them; this process lets go of the
    // database before the program starts, which then owns its unfinished rows.
    auto started = storage::init_storage_at("sqlite://" + db.string());
    ASSERT_TRUE(started.ok());
    const storage::TaskHistoryStore& history = started->stores.task_history;
    auto row = [&](std::string id, std::int64_t age_ms) {
      storage::TaskHistoryRecord r;
      r.id = std::move(id);
      r.task_type = "convert-to-video";
      r.media_type = "video";
      r.status = "processing";
      r.input_path = "/in.mp4";
      r.created_at = now - age_ms;
      r.task_data = "{}";
      return r;
    };
    ASSERT_TRUE(history.save_task_history(row("old", 3 * 3600 * 1000)).ok());
    ASSERT_TRUE(history.save_task_history(row("recent", 10 * 60 * 1000)).ok());
  }

  testing::ScopedEnv env;
  env.set("DATABASE_URL", "sqlite://" + db.string());
  RunningInstance app(home.path() / "app.out");
  ASSERT_TRUE(app.wait_for(log_file(home), "App setup completed"));
  EXPECT_TRUE(app.wait_for(log_file(home), "Marked 1 stale tasks as interrupted")) << read_file(log_file(home));
  EXPECT_EQ(app.stop(), 0);

  auto reopened = storage::init_storage_at("sqlite://" + db.string());
  ASSERT_TRUE(reopened.ok());
  const storage::TaskHistoryStore& history = reopened->stores.task_history;
  auto rows = history.list_task_history(storage::TaskHistoryQuery{});
  ASSERT_TRUE(rows.ok()) << rows.error();
  for (const auto& r : *rows) {
    if (r.id == "old") {
      EXPECT_EQ(r.status, "error");
      EXPECT_EQ(r.error_message, "Task interrupted");
      EXPECT_GE(r.finished_at, now);
    } else {
      EXPECT_EQ(r.status, "processing");
    }
  }
  EXPECT_EQ(rows->size(), 2u);
}

}  // namespace
}  // namespace nolu
