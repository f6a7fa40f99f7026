// The programs as a user (or the build) runs them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/process.h"
#include "support/test_env.h"
#include "support/wait.h"

// Starts the built programs as child processes and checks what a caller sees of them: exit code,
// standard output, standard error and files written. Most tests go through process::run, which
// hands back the finished outcome. The headless test spawns its child itself, because that program
// has to be still running while the test looks for its log, and it passes environ on. The packer
// test builds a small tree with write_text, runs the packer over it several times and reads the
// results back with text_of.
extern char** environ;

namespace nolu {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The short forms too, as `nolu` takes them.
TEST(NoluDev, HelpPrintsUsage) {
  for (const char* flag : {"--help", "-h"}) {
    auto outcome = process::run({(testing::build_bin_dir() / "nolu-dev").string(), flag});
    // ok() covers only running the program: a non-zero exit still gives an outcome, as the unknown
    // command below shows. The assert guards the dereferences that follow.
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
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // has to stop the test, since substr(5) below cuts exactly these five characters: "nolu X"
  // becomes "nolu-dev X".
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
  // Both display variables are emptied and GDK is held to X11, so a desktop session on the test
  // machine cannot lend the program a display.
  options.extra_env = {"DISPLAY=", "WAYLAND_DISPLAY=", "GDK_BACKEND=x11"};
  auto outcome = process::run({(testing::build_bin_dir() / "nolu").string()}, options);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->exit_code, 101);
  EXPECT_NE(outcome->err.find("fatal error at "), std::string::npos) << outcome->err;
  EXPECT_NE(outcome->err.find("error while running application: cannot open the display"), std::string::npos)
      << outcome->err;
}

TEST(NoluHeadless, SetsUpLoggingAndRunsUntilInterrupted) {
  // Made before the spawn: the child gets no path argument, so it can learn of this home only from
  // its environment.
  testing::TempHome home;
  std::string program = (testing::build_bin_dir() / "nolu").string();
  char* argv[] = {program.data(), const_cast<char*>("--headless"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself. A failure must end the test here, because pid
  // would not name a child, and kill with pid 0 signals the test's own process group.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  fs::path log_file = home.path() / ".local/share/com.nolu/logs/nolu.log";
  // The result is kept rather than asserted, so the child is still stopped and reaped when no log
  // appears. An existing but empty file does not count yet.
  const bool seen = testing::wait_until([&] { return fs::exists(log_file) && fs::file_size(log_file) > 0; }, 5s);
  int status = 0;
  // With WNOHANG, 0 means the child is still running.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "nolu --headless ended by itself";
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(seen) << "no log file at " << log_file;
  // A process that SIGTERM kills by default has not "exited", so this holds only if the program
  // handles the signal and returns.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file that cannot be opened reads as an empty string.
std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces earlier content, which the stale-font step relies on. The temporary stream closes at
// the end of the statement, so the packer finds the whole text.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The page's font is the resource folder's file: the packer names that file instead of
// storing the bytes again, packs the page's other files as ever, and stops when the page's
// copy is not the resource file's (a page built against another tree's resources).
TEST(NoluPackAssets, APageFileTheResourceFolderHoldsIsNamedNotPacked) {
  testing::TempDir dir;
  write_text(dir / "dist/index.html", "<html></html>");
  write_text(dir / "dist/fonts/face.otf", "FACE");
  write_text(dir / "dist/copy.otf", "FACE");
  write_text(dir / "resources/fonts/face.otf", "FACE");
  write_text(dir / "resources/fonts/LICENSE.txt", "licence");
  const std::string packer = (testing::build_bin_dir() / "nolu-pack-assets").string();
  // Every run writes the same two output files, so results must be read before the next call.
  auto pack = [&](bool with_resources) {
    std::vector<std::string> argv = {packer, (dir / "dist").string(), (dir / "out.cpp").string(),
                                     (dir / "out.bin").string()};
    if (with_resources) argv.push_back((dir / "resources").string());
    return process::run(argv);
  };

  auto named = pack(true);
  ASSERT_TRUE(named.ok());
  ASSERT_EQ(named->exit_code, 0) << named->err;
  // Only index.html is stored: copy.otf has the font's bytes and shares its entry.
  EXPECT_NE(named->out.find("3 files, 1 stored, "), std::string::npos) << named->out;
  EXPECT_NE(named->out.find(", 1 read from the resource folder"), std::string::npos) << named->out;
  const std::string table = text_of(dir / "out.cpp");
  // 4u is the length of "FACE".
  EXPECT_NE(table.find("{0u, 0u, 4u, \"fonts/face.otf\"},"), std::string::npos) << table;
  EXPECT_EQ(table.find("LICENSE"), std::string::npos) << "only page files are entries";
  EXPECT_EQ(text_of(dir / "out.bin").find("FACE"), std::string::npos);

  auto packed = pack(false);
  ASSERT_TRUE(packed.ok());
  ASSERT_EQ(packed->exit_code, 0) << packed->err;
  // Without the resource folder the font's bytes are stored too, once for both of its paths.
  EXPECT_NE(packed->out.find("3 files, 2 stored, "), std::string::npos) << packed->out;
  // The closing brace matters: it picks out the field naming a resource file, not any mention of
  // the path.
  EXPECT_EQ(text_of(dir / "out.cpp").find("\"fonts/face.otf\"}"), std::string::npos);

  // Same path and different bytes, so a match by name alone would not be enough.
  write_text(dir / "dist/fonts/face.otf", "OTHER FACE");
  auto stale = pack(true);
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(stale->exit_code, 1);
  EXPECT_NE(stale->err.find("is not the resource folder's fonts/face.otf"), std::string::npos) << stale->err;
}

}  // namespace
}  // namespace nolu
