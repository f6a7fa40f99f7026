// The output folder is looked up one name at a time: the links of this user (or root) are
// followed wherever they lead, the way the system's own walk would; a link of another user
// is not, wherever on the way it stands.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/held_file.h"
#include "support/test_env.h"

namespace nolu::files {
namespace {
namespace fs = std::filesystem;

// The folder a descriptor stands for, as (device, inode).
std::pair<dev_t, ino_t> identity_of_fd(int fd) {
  struct stat info {};
  EXPECT_EQ(::fstat(fd, &info), 0);
  return {info.st_dev, info.st_ino};
}

std::pair<dev_t, ino_t> identity_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_dev, info.st_ino};
}

TEST(OutputFolder, OwnLinksLeadWhereTheSystemsWalkWould) {
  testing::TempDir dir;
  fs::create_directories(dir / "disk/videos/2024");
  std::ofstream(dir / "a-file") << "x";
  fs::create_directory_symlink(dir / "disk", dir / "absolute");         // to an absolute path
  fs::create_directory_symlink("disk/videos", dir / "relative");        // relative to its folder
  fs::create_directory_symlink("../relative/2024", dir / "disk/back");  // "..", then another link
  fs::create_directory_symlink("absolute", dir / "chain");              // a link to a link
  fs::create_symlink("a-file", dir / "to-a-file");
  fs::create_symlink("nowhere", dir / "dangling");
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");

  for (const std::string& followed :
       {"absolute", "absolute/videos/", "relative/2024", "disk/back", "chain/videos/../videos/2024", "./relative//"}) {
    SCOPED_TRACE(followed);
    auto folder = OutputFolder::open((dir / followed).string());
    ASSERT_TRUE(folder.ok()) << folder.error().reason;
    EXPECT_EQ(identity_of_fd((*folder)->fd()), identity_of(dir / followed));
    EXPECT_EQ((*folder)->path(), (dir / followed).string());
  }

  struct Refused {
    const char* path;
    int error_number;
  };
  for (const Refused& refused :
       {Refused{"to-a-file", ENOTDIR}, Refused{"a-file", ENOTDIR}, Refused{"disk/missing", ENOENT},
        Refused{"dangling", ENOENT}, Refused{"loop-a", ELOOP}}) {
    SCOPED_TRACE(refused.path);
    auto folder = OutputFolder::open((dir / refused.path).string());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().error_number, refused.error_number);
    EXPECT_EQ(folder.error().reason, std::strerror(refused.error_number));
  }
}

TEST(OutputFolder, TheWorkingFolderIsTheEmptyPath) {
  auto folder = OutputFolder::open("");
  ASSERT_TRUE(folder.ok()) << folder.error().reason;
  EXPECT_EQ(identity_of_fd((*folder)->fd()), identity_of("."));
}

// Another user's link is refused as the folder itself, above it, or reached through one of
// the user's own links; the reason names where it stands.
TEST(OutputFolder, ALinkOfAnotherUserIsNotFollowed) {
  const auto other = testing::other_user_id(1);
  if (!other) GTEST_SKIP() << "only root can give a link to another user";
  testing::TempDir dir;
  fs::create_directories(dir / "private/deeper");
  fs::create_directory_symlink(dir / "private", dir / "theirs");
  ASSERT_EQ(::lchown((dir / "theirs").c_str(), *other, *other), 0);
  fs::create_directory_symlink("theirs", dir / "mine");
  for (const std::string& through : {"theirs", "theirs/deeper", "mine/deeper"}) {
    SCOPED_TRACE(through);
    auto folder = OutputFolder::open((dir / through).string());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().error_number, 0);
    EXPECT_EQ(folder.error().reason,
              "the path leads through a symbolic link of another user: " + (dir / "theirs").string());
  }
}

}  // namespace
}  // namespace nolu::files
