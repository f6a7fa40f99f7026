// The two programs as a user runs them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <thread>

#include "base/process.h"
#include "support/test_env.h"
#include "support/wait.h"

extern char** environ;

namespace nolu {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The short forms too, as `nolu` takes them.
TEST(NoluDev, HelpPrintsUsage) {
  for (const char* flag : {"--help", "-h"}) {
    auto outcome = process::run({(testing::build_bin_dir() / "nolu-dev").string(), flag});
    ASSERT_TRUE(outcome.ok()) << flag;
    EXPECT_EQ(outcome->exit_code, 0) << flag << ": " << outcome->err;
    EXPECT_NE(outcome->out.find("usage: nolu-dev"), std::string::npos) << flag;
    EXPECT_NE(outcome->out.find("invoke [--wait] NAME"), std::string::npos) << flag;
  }
}

// The runner answers with the same version as the program, to either flag.
TEST(NoluDev, VersionIsTheProgramsVersion) {
  auto nolu = process::run({(testing::build_bin_dir() / "nolu").string(), "--version"});
  ASSERT_TRUE(nolu.ok());
  ASSERT_EQ(nolu->out.rfind("nolu ", 0), 0u) << nolu->out;
  for (const char* flag : {"--version", "-V"}) {
    auto dev = process::run({(testing::build_bin_dir() / "nolu-dev").string(), flag});
    ASSERT_TRUE(dev.ok()) << flag;
    EXPECT_EQ(dev->exit_code, 0) << flag << ": " << dev->err;
    EXPECT_EQ(dev->out, "nolu-dev " + nolu->out.substr(5)) << flag;
  }
}

// The job runner's start alone, which the benchmarks set beside `ffmpeg -version`.
TEST(NoluJob, VersionIsTheProgramsVersion) {
  auto nolu = process::run({(testing::build_bin_dir() / "nolu").string(), "--version"});
  auto job = process::run({(testing::build_bin_dir() / "nolu-job").string(), "--version"});
  ASSERT_TRUE(nolu.ok() && job.ok());
  EXPECT_EQ(job->exit_code, 0) << job->err;
  ASSERT_EQ(nolu->out.rfind("nolu ", 0), 0u) << nolu->out;
  EXPECT_EQ(job->out, "nolu-job " + nolu->out.substr(5));
}

TEST(NoluDev, UnknownCommandIsAnError) {
  auto outcome = process::run({(testing::build_bin_dir() / "nolu-dev").string(), "frobnicate"});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->exit_code, 2);
  EXPECT_NE(outcome->err.find("unknown command frobnicate"), std::string::npos);
}

// Without a display the window cannot be built: that is fatal, not a quiet exit.
TEST(NoluWindow, NoDisplayIsFatalWithTheShellsError) {
  testing::TempHome home;
  process::Options options;
  options.extra_env = {"DISPLAY=", "WAYLAND_DISPLAY=", "GDK_BACKEND=x11"};
  auto outcome = process::run({(testing::build_bin_dir() / "nolu").string()}, options);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->exit_code, 101);
  EXPECT_NE(outcome->err.find("fatal error at "), std::string::npos) << outcome->err;
  EXPECT_NE(outcome->err.find("error while running application: cannot open the display"), std::string::npos)
      << outcome->err;
}

TEST(NoluHeadless, SetsUpLoggingAndRunsUntilInterrupted) {
  testing::TempHome home;
  std::string program = (testing::build_bin_dir() / "nolu").string();
  char* argv[] = {program.data(), const_cast<char*>("--headless"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  fs::path log_file = home.path() / ".local/share/com.nolu/logs/nolu.log";
  const bool seen = testing::wait_until([&] { return fs::exists(log_file) && fs::file_size(log_file) > 0; }, 5s);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "nolu --headless ended by itself";
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(seen) << "no log file at " << log_file;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace nolu
