// What the user is told when the storage does not open at start, and what is kept.
#include <gtest/gtest.h>

#include <fstream>

#include "app/storage_startup.h"
#include "storage/sqlite.h"
#include "storage/startup.h"
#include "support/test_env.h"

namespace nolu::app {
namespace {
namespace fs = std::filesystem;

// Runs open_storage_for_user against real SQLite files and against scripted failures, then checks
// the notices shown, the error returned and what is left in the data folder. start_at is the real
// opening; the other tests pass a lambda that returns a fixed reason. Dialogs takes the place of
// the window: its callback records each notice and gives a preset answer, so a test sets the
// answer before the call and reads the notices after it.
struct Dialogs {
  std::vector<StartNotice> shown;
  // True accepts an offer to try again and false quits. On a notice without offer_retry, true
  // causes no further try.
  bool answer = true;
  StartDialog dialog() {
    // The callback holds this and reads answer at each call, so the object must outlive it and a
    // later change of answer takes effect.
    return [this](const StartNotice& notice) {
      shown.push_back(notice);
      return answer;
    };
  }
};

Result<std::uint64_t> start_at(const fs::path& file) {
  auto report = storage::init_storage_at("sqlite://" + file.string());
  if (!report.ok()) return err(report.error().fatal_text());
  // Only the count leaves this function. The report and the stores in it end here, so a test can
  // open, alter or move the file afterwards.
  return report->stale_tasks_repaired;
}

class StorageStartTest : public ::testing::Test {
 protected:
  // LC_ALL outranks LC_MESSAGES and LANG, so setting this one variable is enough.
  StorageStartTest() { env_.set("LC_ALL", "C.UTF-8"); }  // the English texts, whatever the machine's locale
  // Only a path: no file exists until a test writes or opens one.
  fs::path file() const { return dir_ / "nolu.db"; }
  nolu::testing::ScopedEnv env_;
  nolu::testing::TempDir dir_;
  Dialogs dialogs_;
};

TEST_F(StorageStartTest, ADamagedDatabaseIsMovedAsideANewOneStartsAndTheUserIsToldWhere) {
  // 8192 bytes of 0x5a lack the SQLite header, so the opening meets a file that is no database.
  // The temporary stream closes at the end of the statement, before the opening reads the file.
  std::ofstream(file(), std::ios::binary) << std::string(8192, '\x5a');
  auto opened = open_storage_for_user([&] { return start_at(file()); }, dialogs_.dialog(), file());
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::vector<fs::path> aside;
  // The rest of the new name is not fixed, so the folder is searched. rfind with position 0 can
  // match only at the start, which makes it a prefix test.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    if (entry.path().filename().string().rfind("nolu.db.damaged-", 0) == 0) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs::file_size(aside[0]), 8192u) << "the old file is kept whole";
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_NE(dialogs_.shown[0].text.find(aside[0].string()), std::string::npos) << dialogs_.shown[0].text;
  // The new database is already open when the user is told, so there is nothing to try again.
  EXPECT_FALSE(dialogs_.shown[0].offer_retry);
  EXPECT_TRUE(start_at(file()).ok()) << "the new database works";
}

// One changed byte in the history table's stored text passes SQLite's own check; the
// start-up still finds the column gone and the file goes aside like any other damage.
TEST_F(StorageStartTest, ADatabaseWithAChangedColumnNameIsMovedAsideLikeAnyOtherDamage) {
  // Creates a sound database with the full schema, which the next block then damages.
  ASSERT_TRUE(start_at(file()).ok());
  {
    // The raw connection lives only in this block, so the test no longer holds the file when the
    // start-up opens it and moves it.
    storage::ConnectOptions options;
    options.filename = file().string();
    auto raw = storage::Connection::open(options);
    ASSERT_TRUE(raw.ok()) << raw.error();
    // SQLite refuses to update sqlite_master unless writable_schema is on, so the order matters.
    // The quotes in the pattern limit the change to the quoted column name. In WAL mode the
    // closing checkpoint writes the change into the main file and empties the log.
    for (const char* sql : {"PRAGMA writable_schema = ON",
                            "UPDATE sqlite_master SET sql = replace(sql, '\"created_at\"', '\"cseated_at\"') "
                            "WHERE type = 'table' AND name = 'task_history'",
                            "PRAGMA writable_schema = OFF", "PRAGMA wal_checkpoint(TRUNCATE)"})
      ASSERT_TRUE((*raw)->execute(sql).ok()) << sql;
  }
  auto opened = open_storage_for_user([&] { return start_at(file()); }, dialogs_.dialog(), file());
  ASSERT_TRUE(opened.ok()) << opened.error();
  int aside = 0;
  // Each entry adds 1 or 0. The -wal and -shm companions may carry the same prefix and must not
  // count as a second database.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    aside += entry.path().filename().string().rfind("nolu.db.damaged-", 0) == 0 &&
             entry.path().filename().string().find("-wal") == std::string::npos &&
             entry.path().filename().string().find("-shm") == std::string::npos;
  EXPECT_EQ(aside, 1);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  // The notice names the column that was expected; the altered name "cseated_at" does not contain
  // this text, so it could not satisfy the check.
  EXPECT_NE(dialogs_.shown[0].text.find("created_at"), std::string::npos) << dialogs_.shown[0].text;
  EXPECT_TRUE(start_at(file()).ok()) << "the new database works";
}

TEST_F(StorageStartTest, ALockedDatabaseOffersTryAgainAndQuit) {
  const std::string locked = "failed to init task_history: error returned from database: (code: 5) database is locked";
  int tries = 0;
  auto init = [&]() -> Result<std::uint64_t> {
    // Calls 1 and 2 fail and call 3 succeeds, which gives three tries and two notices.
    if (++tries < 3) return err(locked);
    return std::uint64_t{0};
  };
  ASSERT_TRUE(open_storage_for_user(init, dialogs_.dialog(), file()).ok());
  EXPECT_EQ(tries, 3);
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  EXPECT_TRUE(dialogs_.shown[0].offer_retry);
  EXPECT_NE(dialogs_.shown[0].text.find("in use by another program"), std::string::npos);
  EXPECT_NE(dialogs_.shown[0].text.find(file().string()), std::string::npos);

  dialogs_.answer = false;  // "Quit"
  auto quit = open_storage_for_user([&]() -> Result<std::uint64_t> { return err(locked); }, dialogs_.dialog(), file());
  ASSERT_FALSE(quit.ok());
  EXPECT_EQ(quit.error(), locked) << "the fatal text is the storage's";
}

TEST_F(StorageStartTest, WithoutAWindowALockedDatabaseIsTriedAgainThenGivenUp) {
  int tries = 0;
  auto init = [&]() -> Result<std::uint64_t> {
    ++tries;
    return err("failed to init db: error returned from database: (code: 5) database is locked");
  };
  // The empty dialog means no window. The fourth argument bounds all attempts, the first included:
  // with 2, init runs twice, not three times.
  EXPECT_FALSE(open_storage_for_user(init, {}, file(), 2).ok());
  EXPECT_EQ(tries, 2);
}

TEST_F(StorageStartTest, AFullDiskAndANewerVersionAreExplainedAndStop) {
  struct Case {
    std::string reason;
    std::string told;
  };
  // The second reason is built by the storage's own function, so this case follows any change in
  // that wording.
  const Case cases[] = {
      {"failed to init media_queue: error returned from database: (code: 13) database or disk is full", "is full"},
      {"failed to init media_queue: " + storage::newer_version_text("media_queue", 4),
       "written by a newer version of Nolu kits"},
  };
  for (const Case& c : cases) {
    // The fixture lives through the whole loop; without this the second case would count two
    // notices.
    dialogs_.shown.clear();
    auto r = open_storage_for_user([&]() -> Result<std::uint64_t> { return err(c.reason); }, dialogs_.dialog(), file());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.reason);
    // The answer is still true here, so a single notice shows that these failures are not tried
    // again.
    ASSERT_EQ(dialogs_.shown.size(), 1u) << c.reason;
    EXPECT_FALSE(dialogs_.shown[0].offer_retry);
    EXPECT_NE(dialogs_.shown[0].text.find(c.told), std::string::npos) << dialogs_.shown[0].text;
    EXPECT_NE(dialogs_.shown[0].text.find(c.reason), std::string::npos) << "the reason itself is shown";
  }
  // The scripted init never touches the disk, so a file here could only come from
  // open_storage_for_user.
  EXPECT_FALSE(fs::exists(file())) << "nothing was moved or made";
}

// SQLite's "disk I/O error" and "unable to open database file" say nothing of the cause;
// the data folder's own state names a full disk and a folder that cannot be written, with
// the folder, in the language of the system locale.
TEST_F(StorageStartTest, AFullAndAReadOnlyDataFolderAreNamedInBothLanguages) {
  const std::string io = "failed to init db: error returned from database: (code: 10) disk I/O error";
  const std::string cannot_open =
      "failed to init db: error returned from database: (code: 14) unable to open database file";
  const std::string folder = file().parent_path().string();
  struct Case {
    std::string reason;
    // The first flag marks a full disk, the second a folder that cannot be written. With neither
    // set, the notice names the database file and gives no cause.
    storage::DataFolderState state;
    StartLanguage language;
    std::string told;
  };
  // The same I/O error appears with three different outcomes, so it is the folder's state and not
  // the error code that picks the text.
  const Case cases[] = {
      {io,
       {true, false},
       StartLanguage::English,
       "The disk that holds " + folder + " is full: free some space and try again."},
      {io, {true, false}, StartLanguage::Chinese, "存放 " + folder + " 的磁盘已满：请释放一些空间后重试。"},
      {cannot_open, {false, true}, StartLanguage::English, folder + " cannot be written: check its permissions."},
      {cannot_open, {false, true}, StartLanguage::Chinese, folder + " 无法写入：请检查其权限。"},
      {io, {false, true}, StartLanguage::English, folder + " cannot be written: check its permissions."},
      {io, {}, StartLanguage::English, "The database " + file().string() + " cannot be opened."},
      {io, {}, StartLanguage::Chinese, "数据库 " + file().string() + " 无法打开。"},
  };
  for (const Case& c : cases) {
    dialogs_.shown.clear();
    // Replaces the look at the real folder and locale. The callback receives the database file,
    // not its folder, and is used only within this pass, so capturing c by reference is fine.
    StartSurroundings surroundings{[&](const fs::path& checked) {
                                     EXPECT_EQ(checked, file());
                                     return c.state;
                                   },
                                   c.language};
    // The 15 fills the parameter for the number of attempts only because surroundings comes after
    // it.
    auto r = open_storage_for_user([&]() -> Result<std::uint64_t> { return err(c.reason); }, dialogs_.dialog(), file(),
                                   15, surroundings);
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(dialogs_.shown.size(), 1u) << c.told;
    const StartNotice& shown = dialogs_.shown[0];
    // The whole text is compared: the explanation, a blank line, then the storage's reason, which
    // stays untranslated in Chinese too.
    EXPECT_EQ(shown.text, c.told + "\n\n" + c.reason);
    EXPECT_EQ(shown.title,
              c.language == StartLanguage::Chinese ? "Nolu kits 无法打开其数据" : "Nolu kits cannot open its data");
    EXPECT_EQ(shown.ok_label, c.language == StartLanguage::Chinese ? "确定(_O)" : "_OK");
  }
  EXPECT_EQ(storage::classify_start_failure(io, {true, false}), storage::StartFailure::Full);
  EXPECT_EQ(storage::classify_start_failure(cannot_open, {false, true}), storage::StartFailure::ReadOnly);
  EXPECT_EQ(storage::classify_start_failure(io, {}), storage::StartFailure::Other);
  // This reason names its cause itself, so it is classed as ReadOnly even with a default folder
  // state.
  EXPECT_EQ(storage::classify_start_failure("(code: 8) attempt to write a readonly database", {}),
            storage::StartFailure::ReadOnly);
}

TEST(StartLanguage, TheSystemLocaleChoosesInGettextsOrder) {
  // A null pointer stands for a variable that is not set.
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    StartLanguage expected;
  };
  // The first variable with a non-empty value decides alone: "C.UTF-8" in LC_ALL gives English
  // although both others say Chinese. Empty strings are passed over like unset ones, so "", "",
  // "zh_CN" gives Chinese. Languages other than Chinese get English.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, StartLanguage::English},
      {nullptr, nullptr, "zh_CN.UTF-8", StartLanguage::Chinese},
      {nullptr, nullptr, "zh_TW.UTF-8", StartLanguage::Chinese},
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", StartLanguage::Chinese},
      {"C.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", StartLanguage::English},
      {"", "", "zh_CN", StartLanguage::Chinese},
      {nullptr, nullptr, "de_DE.UTF-8", StartLanguage::English},
  };
  // Null pointers are printed as "-", since streaming a null const char* is undefined.
  for (const Case& c : cases)
    EXPECT_EQ(start_language_of(c.lc_all, c.lc_messages, c.lang), c.expected)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
}

}  // namespace
}  // namespace nolu::app
