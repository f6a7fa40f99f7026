/*
 * Checks where the program's folders are placed and how the private ones are made, with real
 * folders in a temporary home. ScopedEnv changes single variables on top of TempHome, and the same
 * lookup is then called again, so its answer has to follow the current environment rather than a
 * remembered one. The tests of private folders read the mode back from the disk. The tests of the
 * developer runner pass their paths in and need only a plain temporary folder.
 */
#include "base/paths.h"

#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>

#include "support/test_env.h"

namespace nolu {
namespace {
namespace fs = std::filesystem;

TEST(Paths, FollowTheXdgFolders) {
  testing::TempHome home;
  const fs::path h = home.path();
  EXPECT_EQ(*paths::home_dir(), h);
  // Two names share the data home: storage and thumbnails lie under `nolu`, logs and web view data
  // under `com.nolu`.
  EXPECT_EQ(*paths::storage_dir(), h / ".local/share/nolu");
  EXPECT_EQ(*paths::thumbnails_dir(), h / ".local/share/nolu/thumbnails");
  EXPECT_EQ(*paths::log_dir(), h / ".local/share/com.nolu/logs");
  EXPECT_EQ(*paths::webview_data_dir(), h / ".local/share/com.nolu/webview");
}

TEST(Paths, WebViewCacheFollowsXdgCacheHome) {
  testing::TempHome home;
  testing::ScopedEnv env;
  env.set("XDG_CACHE_HOME", (home.path() / "elsewhere").string());
  EXPECT_EQ(*paths::webview_cache_dir(), home.path() / "elsewhere/com.nolu/webview");
  env.unset("XDG_CACHE_HOME");
  EXPECT_EQ(*paths::webview_cache_dir(), home.path() / ".cache/com.nolu/webview");
  // The XDG rules accept absolute paths only, so a relative value counts as unset and the default
  // under the home folder is used.
  env.set("XDG_CACHE_HOME", "relative/dir");
  EXPECT_EQ(*paths::webview_cache_dir(), home.path() / ".cache/com.nolu/webview");
}

TEST(Paths, DataHomeDefaultsUnderHomeAndIgnoresRelativeValues) {
  testing::TempHome home;
  testing::ScopedEnv env;
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(*paths::data_home(), home.path() / ".local/share");
  env.set("XDG_DATA_HOME", "relative/dir");
  EXPECT_EQ(*paths::data_home(), home.path() / ".local/share");
}

TEST(Paths, MissingHomeIsAClearError) {
  testing::ScopedEnv env;
  env.unset("HOME");
  // With both variables gone there is nothing to build the path from, so the answer must be an
  // error that names HOME.
  env.unset("XDG_DATA_HOME");
  auto dir = paths::storage_dir();
  ASSERT_FALSE(dir.ok());
  EXPECT_NE(dir.error().find("HOME"), std::string::npos);
}

TEST(Paths, DownloadsFromUserDirsOrDefaultAndCreated) {
  testing::TempHome home;
  // The call makes the folder as well as naming it. Without a user-dirs.dirs file the name is
  // `Downloads`.
  EXPECT_EQ(*paths::downloads_dir(), home.path() / "Downloads");
  EXPECT_TRUE(fs::is_directory(home.path() / "Downloads"));
  fs::create_directories(home.path() / ".config");
  // The parser has to skip the comment line, strip the quotes and expand $HOME. The file is
  // written after the first call, so it must be read again on the next one.
  std::ofstream(home.path() / ".config/user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n";
  EXPECT_EQ(*paths::downloads_dir(), home.path() / "Telechargements");
  EXPECT_TRUE(fs::is_directory(home.path() / "Telechargements"));
}

TEST(Paths, PrivateTempIsCreatedPrivate) {
  testing::TempHome home;
  auto dir = paths::private_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, home.path() / ".run/nolu");
  struct stat st {};
  // lstat looks at the entry itself, so a link in its place would not pass with the mode of its
  // target.
  ASSERT_EQ(lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  testing::ScopedEnv env;
  // Without a runtime folder the private one moves below the cache folder of the home.
  env.unset("XDG_RUNTIME_DIR");
  auto fallback = paths::private_temp_dir();
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(*fallback, home.path() / ".cache/nolu/tmp");
}

TEST(Paths, PrivateTempRefusesALinkAndRepairsItsMode) {
  testing::TempHome home;
  fs::create_directories(home.path() / "elsewhere");
  // The target is a real folder, so a check that followed the link would accept it.
  fs::create_symlink(home.path() / "elsewhere", home.path() / ".run/nolu");
  auto linked = paths::private_temp_dir();
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().find("symbolic link"), std::string::npos);

  // Removes the link itself, not the folder it leads to, and frees the name for a real folder.
  fs::remove(home.path() / ".run/nolu");
  fs::create_directory(home.path() / ".run/nolu");
  // The umask does not apply to chmod, so the folder really is open to everyone before the call
  // has to narrow it to 0700.
  chmod((home.path() / ".run/nolu").c_str(), 0777);
  ASSERT_TRUE(paths::private_temp_dir().ok());
  struct stat st {};
  lstat((home.path() / ".run/nolu").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The web view's data and cache folders, and the thumbnails folder: made 0700 with their
// missing parents, repaired when an older run left them open, refused when a link.
TEST(Paths, PrivateFoldersAreMadeOrRepaired) {
  testing::TempHome home;
  const fs::path data = home.path() / "share" / "com.nolu" / "webview";
  ASSERT_TRUE(paths::make_private_dir(data).ok());
  struct stat st {};
  ASSERT_EQ(lstat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The folder exists by now, so the second call must correct its mode instead of just accepting
  // it.
  chmod(data.c_str(), 0755);
  ASSERT_TRUE(paths::make_private_dir(data).ok());
  ASSERT_EQ(lstat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::create_directories(home.path() / "elsewhere");
  fs::create_symlink(home.path() / "elsewhere", home.path() / "cache-link");
  EXPECT_FALSE(paths::make_private_dir(home.path() / "cache-link").ok());
}

TEST(Paths, PrivateTempRefusesAFile) {
  testing::TempHome home;
  // A plain file takes the name, which must be answered with a reason of its own, different from
  // the one for a link.
  std::ofstream(home.path() / ".run/nolu") << "x";
  auto dir = paths::private_temp_dir();
  ASSERT_FALSE(dir.ok());
  EXPECT_NE(dir.error().find("not a folder"), std::string::npos);
}

TEST(Paths, ResourceFolderIsTheProgramFolderInABuildTree) {
  auto exe = paths::executable_dir();
  ASSERT_TRUE(exe.ok());
  // The test program runs from the build tree, so its own folder is the expected answer.
  EXPECT_EQ(*paths::resource_dir(), *exe);
}

// The runner is named whole in messages: installed it lies off PATH, in <prefix>/lib/nolu.
TEST(Paths, DeveloperRunnerIsFoundInstalledOrBesideTheProgram) {
  testing::TempDir dir;
  const fs::path installed_bin = dir.path() / "usr" / "bin", build_bin = dir.path() / "build" / "bin";
  const fs::path installed_runner = dir.path() / "usr" / "lib" / "nolu" / "nolu-dev";
  fs::create_directories(installed_bin);
  fs::create_directories(installed_runner.parent_path());
  fs::create_directories(build_bin);
  // Even with no runner on disk the answer is a full path, `../lib/nolu/nolu-dev` as seen from the
  // bin folder, so a message can still name a place.
  EXPECT_EQ(paths::developer_runner_beside(installed_bin), installed_runner) << "the installed place when none exists";
  std::ofstream(installed_runner) << "x";
  std::ofstream(build_bin / "nolu-dev") << "x";
  EXPECT_EQ(paths::developer_runner_beside(installed_bin), installed_runner);
  // Neither bin folder has a runner in both places, so these checks do not settle which one would
  // win.
  EXPECT_EQ(paths::developer_runner_beside(build_bin), build_bin / "nolu-dev");
}

// The program's package comes without the runner: a message names the package that brings it,
// and only then (the wording of an installed runner's message stays as it is).
TEST(Paths, AMissingDeveloperRunnerIsNamedWithItsPackage) {
  testing::TempDir dir;
  const fs::path runner = dir.path() / "usr" / "lib" / "nolu" / "nolu-dev";
  EXPECT_EQ(paths::developer_runner_mention(runner), "`" + runner.string() + "`, which the nolu-dev package installs");
  // The path exists now but is a folder, so existence alone must not drop the mention of the
  // package.
  fs::create_directories(runner);
  EXPECT_EQ(paths::developer_runner_mention(runner), "`" + runner.string() + "`, which the nolu-dev package installs")
      << "a folder of that name is no runner";
  fs::remove(runner);
  // The file gets no execute permission, so being a plain file is enough to count as the runner.
  std::ofstream(runner) << "x";
  EXPECT_EQ(paths::developer_runner_mention(runner), "`" + runner.string() + "`");
}

}  // namespace
}  // namespace nolu
