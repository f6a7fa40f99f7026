// Start-up removes the temporary files a killed run recorded, and nothing else.
#include <gtest/gtest.h>

#include <fstream>

#include "app/storage_startup.h"
#include "storage/startup.h"
#include "support/test_env.h"

namespace nolu::app {
namespace {
namespace fs = std::filesystem;

// Start-up clean-up is run against a new database in which three paths are recorded as pending: a
// regular file, a file that was never created and a folder. The song file is not recorded, so its
// survival shows that removal follows the records and not the folder's contents.
TEST(LeftoverTemporaryFiles, RecordedCopiesGoTheirRecordsWithThemOtherFilesStay) {
  nolu::testing::TempDir dir;
  auto started = storage::init_storage_at("sqlite://" + (dir / "nolu.db").string());
  ASSERT_TRUE(started.ok()) << started.error().fatal_text();
  const storage::Stores& stores = started->stores;
  const fs::path left = dir / ".song.mp3.nolu-Ab12Cd";
  const fs::path gone = dir / ".clip.mp4.nolu-Zz99Yy";  // recorded, never created
  const fs::path user = dir / "song.mp3";
  std::ofstream(left) << "half a copy";
  std::ofstream(user) << "the user's file";
  fs::create_directory(dir / "a-folder");
  for (const fs::path& p : {left, gone, dir / "a-folder"})
    ASSERT_TRUE(stores.pending_files.note_pending_file(p.string()).ok());

  // Three paths were recorded but the count is 1, because the missing file and the folder add
  // nothing to it.
  EXPECT_EQ(remove_leftover_temporary_files(stores), 1u);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(user));
  EXPECT_TRUE(fs::is_directory(dir / "a-folder")) << "only regular files are removed";
  // The records of the missing file and the folder go as well, although neither was removed from
  // disk.
  EXPECT_TRUE(stores.pending_files.list_pending_files().value().empty());
}

}  // namespace
}  // namespace nolu::app
