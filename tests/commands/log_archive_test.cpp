// The log archive: what it packs, how the entries are written and where the file goes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include "base/clock.h"
#include "commands/bodies.h"
#include "commands/log_archive.h"
#include "ipc/json.h"
#include "shell/headless_shell.h"
#include "support/test_env.h"

namespace nolu::commands {
namespace {
namespace fs = std::filesystem;

// What a test compares of one archive entry. The method starts at -1, which is no ZIP compression
// method, so an entry that was never filled cannot pass for a stored one, whose method is 0.
struct Entry {
  std::string content;
  int method = -1;
  uLong dos_date = 0;
};

// Every entry of a ZIP file by name, in archive order.
std::vector<std::pair<std::string, Entry>> read_zip(const fs::path& file) {
  std::vector<std::pair<std::string, Entry>> entries;
  unzFile zip = unzOpen64(file.c_str());
  EXPECT_NE(zip, nullptr) << file;
  // The expectation above records the failure but does not stop the function, so the null handle
  // must not reach the calls below. The caller gets an empty list.
  if (!zip) return entries;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512];
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    Entry entry{"", static_cast<int>(info.compression_method), info.dosDate};
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    char buffer[4096];
    // Reading goes on until the call gives 0 at the end of the entry, or a negative number on an
    // error. An entry longer than the buffer is put together from several pieces: 20000 bytes need
    // at least five reads of 4096.
    for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;) entry.content.append(buffer, n);
    unzCloseCurrentFile(zip);
    entries.emplace_back(name, entry);
  }
  unzClose(zip);
  return entries;
}

void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Runs the export under a temporary home and with a clock the test sets. The clock is process-wide
// and its function points into this fixture, so the destructor takes it away before the members
// are gone.
class LogArchiveTest : public ::testing::Test {
 protected:
  LogArchiveTest() {
    // The member is read on each call, so a test moves time by changing it.
    clock::set_for_testing([this] { return now_ms_; });
  }
  ~LogArchiveTest() override { clock::set_for_testing({}); }

  fs::path log_dir() const { return home_.path() / ".local/share/com.nolu/logs"; }
  fs::path temp_dir() const { return home_.path() / ".run/nolu"; }

  // Runs the export the way a page's call does. A failure is passed on as it is; a success is JSON
  // text holding a string, which is parsed here so that tests get the plain path without quotes or
  // escapes.
  Result<std::string> export_archive() {
    CommandBodies bodies;
    add_maintenance_bodies(bodies);
    CommandCall call{shell::HeadlessShell::create(), AppServices{},
                     CommandArgs("export_logs_archive", ipc::Json::object())};
    auto answer = bodies.at("export_logs_archive")(call);
    if (!answer.ok()) return answer;
    auto path = ipc::parse_json_text(*answer);
    EXPECT_TRUE(path.ok() && path->is_string()) << *answer;
    return path->get<std::string>();
  }

  std::int64_t now_ms_ = 1'700'000'000'123;  // 2023-11-14 22:13:20 UTC
  testing::TempHome home_;
};

TEST_F(LogArchiveTest, PacksEveryFileWithFolderNamesDeflatedAtOneTime) {
  write_file(log_dir() / "a.log", "line one\nline two\n");
  write_file(log_dir() / "old" / "b.log", std::string(20000, 'b'));
  write_file(log_dir() / "empty.log", "");
  auto path = export_archive();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(fs::path(*path), temp_dir() / "nolu-logs-1700000000.zip");
  // The archive holds the logs: like them it is the user's alone.
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  std::map<std::string, Entry> entries;
  for (auto& [name, entry] : read_zip(*path)) entries[name] = entry;
  // Three entries for three files also shows that the folder "old" has no entry of its own. The
  // count is checked first because the lookups below would add a missing name as an empty entry.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["a.log"].content, "line one\nline two\n");
  EXPECT_EQ(entries["old/b.log"].content, std::string(20000, 'b'));
  EXPECT_EQ(entries["empty.log"].content, "");
  // 2023-11-14 22:13:20 in the DOS form: date (43 << 9 | 11 << 5 | 14), time (22 << 11 | 13 << 5 | 10).
  const uLong dos = (43ul << 25 | 11ul << 21 | 14ul << 16) | (22ul << 11 | 13ul << 5 | 10ul);
  for (const auto& [name, entry] : entries) {
    EXPECT_EQ(entry.method, Z_DEFLATED) << name;
    EXPECT_EQ(entry.dos_date, dos) << name;
  }
}

// The DOS form counts years from 1980 and cannot hold an earlier one. 100000 ms is 100 seconds
// into 1970: the file name keeps the true 100, while the entry gets year 0, month 1, day 1 and
// time 0.
TEST_F(LogArchiveTest, TimesBefore1980AreWrittenAsItsFirstDay) {
  now_ms_ = 100'000;
  write_file(log_dir() / "a.log", "x");
  auto path = export_archive();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(fs::path(*path).filename(), "nolu-logs-100.zip");
  auto entries = read_zip(*path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second.dos_date, 1ul << 21 | 1ul << 16);
}

TEST_F(LogArchiveTest, NoFilesIsAnErrorAndTheFolderIsMadeFirst) {
  // The first call finds no log folder at all: it creates the folder and then reports that it is
  // empty. Folders inside it do not count as files, so the second call gives the same error.
  auto missing = export_archive();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no log files found");
  EXPECT_TRUE(fs::is_directory(log_dir()));
  fs::create_directories(log_dir() / "old" / "older");
  EXPECT_EQ(export_archive().error(), "no log files found");
}

// The folder links lead back to the log folder itself and to a place outside it. Following the
// first would never end, and following the second would pack foreign files. A link to a file is
// packed under the link's own name, not its target's.
TEST_F(LogArchiveTest, FolderLinksAreNotFollowedFileLinksAre) {
  write_file(log_dir() / "a.log", "a");
  write_file(home_.path() / "elsewhere" / "secret.txt", "s");
  write_file(home_.path() / "elsewhere.log", "linked");
  fs::create_directory_symlink(log_dir(), log_dir() / "loop");
  fs::create_directory_symlink(home_.path() / "elsewhere", log_dir() / "outside");
  fs::create_symlink(home_.path() / "elsewhere.log", log_dir() / "linked.log");
  auto path = export_archive();
  ASSERT_TRUE(path.ok()) << path.error();
  std::set<std::string> names;
  for (auto& [name, entry] : read_zip(*path)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"a.log", "linked.log"}));
}

TEST_F(LogArchiveTest, ExportsInOneSecondReplaceEachOtherAndAPlantedLinkIsReplaced) {
  write_file(log_dir() / "a.log", "first");
  fs::create_directories(temp_dir());
  fs::permissions(temp_dir(), fs::perms::owner_all);
  fs::path victim = home_.path() / "victim.bin";
  write_file(victim, "keep me");
  fs::path archive = temp_dir() / "nolu-logs-1700000000.zip";
  // The link sits exactly where the archive will go. Opening that path for writing would go
  // through the link and overwrite the victim, so the link itself has to be replaced.
  fs::create_symlink(victim, archive);

  ASSERT_TRUE(export_archive().ok());
  std::ifstream kept(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  EXPECT_FALSE(fs::is_symlink(archive));
  write_file(log_dir() / "a.log", "second");
  // 1700000000123 + 500 is still within second 1700000000, so the name is the same and the newer
  // archive takes the place of the older one.
  now_ms_ += 500;
  auto again = export_archive();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(fs::path(*again), archive);
  auto entries = read_zip(archive);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second.content, "second");
  // Nothing but the archive may remain in the folder, so a helper file used while writing must be
  // gone by the time the call answers.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(temp_dir())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{archive});

  // Now 1700000001623 ms, which is the next whole second and so a new name.
  now_ms_ += 1000;
  auto later = export_archive();
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(fs::path(*later).filename(), "nolu-logs-1700000001.zip");
}

TEST_F(LogArchiveTest, AnUnreadableFileNamesItsPathAndTheArchiveStays) {
  // Permission bits do not hold the superuser back, so the file would open and the export would
  // succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  write_file(log_dir() / "locked.log", "x");
  fs::permissions(log_dir() / "locked.log", fs::perms::none);
  auto path = export_archive();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().rfind("open log file failed (" + (log_dir() / "locked.log").string() + "): ", 0), 0u)
      << path.error();
  // The failed export leaves its archive file behind, and the caller learns of the failure only
  // from the error.
  EXPECT_TRUE(fs::exists(temp_dir() / "nolu-logs-1700000000.zip"));
}

}  // namespace
}  // namespace nolu::commands
