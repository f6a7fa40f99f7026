// What the user is told when the storage does not open at start, and what is kept.
#include <gtest/gtest.h>

#include <fstream>

#include "app/storage_startup.h"
#include "storage/startup.h"
#include "support/test_env.h"

namespace nolu::app {
namespace {
namespace fs = std::filesystem;

struct Dialogs {
  std::vector<StartNotice> shown;
  bool answer = true;
  StartDialog dialog() {
    return [this](const StartNotice& notice) {
      shown.push_back(notice);
      return answer;
    };
  }
};

Result<std::uint64_t> start_at(const fs::path& file) {
  auto report = storage::init_storage_at("sqlite://" + file.string());
  if (!report.ok()) return err(report.error().fatal_text());
  return report->stale_tasks_repaired;
}

class StorageStartTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "nolu.db"; }
  nolu::testing::TempDir dir_;
  Dialogs dialogs_;
};

TEST_F(StorageStartTest, ADamagedDatabaseIsMovedAsideANewOneStartsAndTheUserIsToldWhere) {
  std::ofstream(file(), std::ios::binary) << std::string(8192, '\x5a');
  auto opened = open_storage_for_user([&] { return start_at(file()); }, dialogs_.dialog(), file());
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    if (entry.path().filename().string().rfind("nolu.db.damaged-", 0) == 0) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs::file_size(aside[0]), 8192u) << "the old file is kept whole";
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_NE(dialogs_.shown[0].text.find(aside[0].string()), std::string::npos) << dialogs_.shown[0].text;
  EXPECT_FALSE(dialogs_.shown[0].offer_retry);
  EXPECT_TRUE(start_at(file()).ok()) << "the new database works";
}

TEST_F(StorageStartTest, ALockedDatabaseOffersTryAgainAndQuit) {
  const std::string locked = "failed to init task_history: error returned from database: (code: 5) database is locked";
  int tries = 0;
  auto init = [&]() -> Result<std::uint64_t> {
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
  EXPECT_FALSE(open_storage_for_user(init, {}, file(), 2).ok());
  EXPECT_EQ(tries, 2);
}

TEST_F(StorageStartTest, AFullDiskAndANewerVersionAreExplainedAndStop) {
  struct Case {
    std::string reason;
    std::string told;
  };
  const Case cases[] = {
      {"failed to init media_queue: error returned from database: (code: 13) database or disk is full", "is full"},
      {"failed to init media_queue: " + storage::newer_version_text("media_queue", 4),
       "written by a newer version of Nolu kits"},
  };
  for (const Case& c : cases) {
    dialogs_.shown.clear();
    auto r = open_storage_for_user([&]() -> Result<std::uint64_t> { return err(c.reason); }, dialogs_.dialog(), file());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.reason);
    ASSERT_EQ(dialogs_.shown.size(), 1u) << c.reason;
    EXPECT_FALSE(dialogs_.shown[0].offer_retry);
    EXPECT_NE(dialogs_.shown[0].text.find(c.told), std::string::npos) << dialogs_.shown[0].text;
    EXPECT_NE(dialogs_.shown[0].text.find(c.reason), std::string::npos) << "the reason itself is shown";
  }
  EXPECT_FALSE(fs::exists(file())) << "nothing was moved or made";
}

}  // namespace
}  // namespace nolu::app
