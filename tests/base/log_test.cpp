/*
 * Checks the log by writing records through its public calls and reading the file back. The
 * fixture points the log at a `logs` folder inside a temporary folder and keeps records off
 * standard output; its tests call init before they log, and TearDown shuts the log down again. The
 * size tests reach the limit with many records, one huge record or a file seeded beforehand. The
 * log is state of the whole process, so the test of logging before init shuts it down itself
 * first.
 */
#include "base/log.h"
#include "base/log_escape.h"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>

#include "support/test_env.h"

namespace nolu {
namespace {
namespace fs = std::filesystem;

// Reads through a handle of its own while the log is still running, so a record has to be in the
// file by the time the log call returns.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LogFileTest : public ::testing::Test {
 protected:
  // Runs before dir_ is destroyed, so the log is shut down while its folder still exists.
  void TearDown() override { log::shutdown(); }
  // The `logs` folder is only named here: tests that seed no file leave making it to init.
  log::Options options() {
    log::Options o;
    o.log_dir = dir_.path() / "logs";
    o.to_stdout = false;
    return o;
  }
  testing::TempDir dir_;
};

TEST(LogEscaped, OutsideValuesCannotBreakARecordIntoLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/clip.mp4", "/home/u/clip.mp4"},
      {"été 音乐.flac", "été 音乐.flac"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"x\n[2026-01-01][nolu_lib::shell][ERROR] forged", "x\\n[2026-01-01][nolu_lib::shell][ERROR] forged"},
      {std::string("nul\0bell\a esc\x1b del\x7f", 19), "nul\\x00bell\\x07 esc\\x1b del\\x7f"},
      {"nel\u0085 ls\u2028 ps\u2029", "nel\\u{0085} ls\\u{2028} ps\\u{2029}"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},
      {"back\\slash\\n", "back\\\\slash\\\\n"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(log::escaped(value), expected) << value;
}

TEST_F(LogFileTest, RecordCrossingTheLimitStartsANewFileFirst) {
  ASSERT_TRUE(log::init(options()).ok());
  fs::path file = log::current_file();
  ASSERT_EQ(file.extension(), ".log");
  std::string payload(300, 'x');
  std::uintmax_t previous = 0;
  int restarts = 0;
  // Each record carries 300 bytes of payload, so the loop writes over 120000 bytes, enough to
  // cross the limit at least twice.
  for (int i = 0; i < 400; ++i) {
    log::info("nolu_lib::test", "{} {}", i, payload);
    auto size = fs::file_size(file);
    EXPECT_LE(size, log::kMaxFileBytes);
    // The path stays the same when the log starts anew, so a smaller size is the only sign of it.
    if (size < previous) {
      ++restarts;
      // The new file holds exactly the record that would have crossed the limit.
      std::string content = read_all(file);
      // The bracket ties the number to the start of the message: for i = 20, "] 20 x" must be
      // there, and a record 120 would not match it. The record before, "19 x", must be gone.
      EXPECT_NE(content.find("] " + std::to_string(i) + " x"), std::string::npos);
      EXPECT_EQ(content.find(std::to_string(i - 1) + " x"), std::string::npos);
    }
    previous = size;
  }
  EXPECT_GE(restarts, 2);
  // Only one file is ever kept.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
}

unsigned file_mode(const fs::path& path) {
  struct stat st {};
  // A failed stat gives 01000, a value outside 0777, so a missing file can never pass for one with
  // the expected mode.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

// The log names the user's files; under the usual umask it would be 0644.
TEST_F(LogFileTest, TheFileIsTheUsersAloneAlsoWhenStartedAnewOrLeftOpenByAnOlderRun) {
  // Set here so that the result does not depend on the umask the tests were started with: 0666
  // with 022 masked out gives 0644.
  const mode_t previous = ::umask(022);
  fs::create_directories(dir_.path() / "logs");
  const fs::path file = dir_.path() / "logs" / "nolu.log";
  { std::ofstream(file) << "older run\n"; }
  ::chmod(file.c_str(), 0644);
  auto o = options();
  // Two records with 100 bytes of payload and their headers exceed 200, so the loop below starts
  // the file anew repeatedly.
  o.max_file_bytes = 200;
  ASSERT_TRUE(log::init(o).ok());
  log::info("nolu_lib::test", "first");
  // One short record stays under the limit, so this is the mode of the file found at start; the
  // check after the loop covers a file started anew.
  EXPECT_EQ(file_mode(file), 0600u);
  for (int i = 0; i < 10; ++i) log::info("nolu_lib::test", "{}", std::string(100, 'x'));  // starts anew
  EXPECT_EQ(file_mode(file), 0600u);
  EXPECT_EQ(read_all(file).find("older run"), std::string::npos);
  ::umask(previous);
}

// The seeded file holds exactly kMaxFileBytes, so the limit itself already counts as full.
TEST_F(LogFileTest, FileFoundAtTheLimitIsReplacedAtStart) {
  fs::create_directories(dir_.path() / "logs");
  fs::path file = dir_.path() / "logs" / "nolu.log";
  { std::ofstream(file) << std::string(log::kMaxFileBytes, 'o'); }
  ASSERT_TRUE(log::init(options()).ok());
  log::info("nolu_lib::test", "fresh");
  std::string content = read_all(file);
  EXPECT_EQ(content.find("oooo"), std::string::npos);
  EXPECT_NE(content.find("fresh"), std::string::npos);
}

TEST_F(LogFileTest, FileBelowTheLimitIsContinued) {
  fs::create_directories(dir_.path() / "logs");
  fs::path file = dir_.path() / "logs" / "nolu.log";
  { std::ofstream(file) << "earlier line\n"; }
  ASSERT_TRUE(log::init(options()).ok());
  log::info("nolu_lib::test", "later");
  std::string content = read_all(file);
  // rfind from position 0 can match only at the very start, so the older text must still come
  // first.
  EXPECT_EQ(content.rfind("earlier line\n", 0), 0u);
  EXPECT_NE(content.find("[nolu_lib::test][INFO] later"), std::string::npos);
}

// Starting anew cannot make such a record fit, so it goes in whole and the file exceeds the limit.
// The next record then starts a new file, which is why fewer than 200 bytes remain.
TEST_F(LogFileTest, OversizedRecordIntoAnEmptyFileIsStillWritten) {
  ASSERT_TRUE(log::init(options()).ok());
  log::info("nolu_lib::test", "{}", std::string(50000, 'y'));
  EXPECT_GT(fs::file_size(log::current_file()), log::kMaxFileBytes);
  log::info("nolu_lib::test", "next");
  EXPECT_LT(fs::file_size(log::current_file()), 200u);
}

TEST_F(LogFileTest, LevelsAndSqlTargets) {
  ASSERT_TRUE(log::init(options()).ok());
  // With the default options ordinary targets log from Info up, the SQL ones from Warn up.
  EXPECT_FALSE(log::enabled(log::Level::Debug, "nolu_lib::commands"));
  EXPECT_TRUE(log::enabled(log::Level::Info, "nolu_lib::commands"));
  EXPECT_FALSE(log::enabled(log::Level::Info, log::kSqlTarget));
  EXPECT_FALSE(log::enabled(log::Level::Info, log::kSqlQueryTarget));
  EXPECT_TRUE(log::enabled(log::Level::Warn, log::kSqlQueryTarget));
  // A prefix only matches at a module boundary.
  EXPECT_TRUE(log::enabled(log::Level::Info, "sqlitefoo"));
  log::info(log::kSqlQueryTarget, "select 1");
  log::warn(log::kSqlTarget, "slow statement");
  std::string content = read_all(log::current_file());
  EXPECT_EQ(content.find("select 1"), std::string::npos);
  EXPECT_NE(content.find("[sqlite][WARN] slow statement"), std::string::npos);
}

// Level checks run on every packet of parallel jobs: they must not queue behind a writer.
TEST_F(LogFileTest, LevelChecksDoNotWaitForTheOutputLock) {
  auto o = options();
  // The level also holds for `nolu_lib::player::audio` below it, while `nolu_lib::commands` keeps
  // the default.
  o.target_levels["nolu_lib::player"] = log::Level::Debug;
  ASSERT_TRUE(log::init(o).ok());
  auto held = log::detail::hold_output_lock_for_testing();
  auto answers = std::async(std::launch::async, [] {
    return std::vector<bool>{
        log::enabled(log::Level::Trace, "nolu_lib::commands"), log::enabled(log::Level::Debug, "nolu_lib::commands"),
        log::enabled(log::Level::Debug, "nolu_lib::player::audio"), log::enabled(log::Level::Info, log::kSqlTarget),
        log::enabled(log::Level::Error, log::kSqlTarget)};
  });
  // A level check that needed the lock held by this thread would leave the future not ready after
  // five seconds.
  ASSERT_EQ(answers.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  held.unlock();
  EXPECT_EQ(answers.get(), (std::vector<bool>{false, false, true, false, true}));
}

TEST(LogBeforeInit, GoesToStandardError) {
  // Puts the log back to its state without a file, whichever tests ran before.
  log::shutdown();
  ::testing::internal::CaptureStderr();
  log::info("nolu_lib::test", "early message");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[nolu_lib::test][INFO] early message"), std::string::npos);
}

}  // namespace
}  // namespace nolu
