/*
 * Checks which paths a window's scopes cover: the fs scope and the asset scope after the defaults
 * are set, and again after a picked path, a dropped path or an output file is added. The fixture
 * builds a temporary home and a separate outside folder with real files in them, then fills one
 * shared WindowScopes. Tests grant something through that object and ask both scopes about paths
 * inside and outside the grant. Links, renames and removals are done on the real filesystem,
 * because the answers depend on where a path leads and on which file is there, not only on its
 * text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/permissions_scope.h"
#include "support/test_env.h"

namespace nolu::shell {
namespace {

namespace fs = std::filesystem;

class ScopeTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so both temporary folders exist before init_defaults works
  // out the default scopes. Videos/deep gives the home a real nested folder; picked/sub/b.mp4 lies
  // two levels below picked, which is what tells a direct grant from a recursive one.
  void SetUp() override {
    home = home_env.path();
    outside = outside_dir.path();
    fs::create_directories(home / "Videos" / "deep");
    fs::create_directories(outside / "picked" / "sub");
    std::ofstream(outside / "picked" / "a.mp4") << "x";
    std::ofstream(outside / "picked" / "sub" / "b.mp4") << "x";
    std::ofstream(outside / "secret.txt") << "x";
    WindowScopes::init_defaults(scopes);
  }
  testing::TempHome home_env;
  testing::TempDir outside_dir;
  fs::path home, outside;
  WindowScopes scopes;
};

TEST_F(ScopeTest, HomeAndDownloadsWithEverythingUnder) {
  EXPECT_TRUE(scopes.fs.allows(home));
  EXPECT_TRUE(scopes.fs.allows(home / "Videos"));
  // A file that does not exist yet must still be covered, as a file about to be written is.
  EXPECT_TRUE(scopes.fs.allows(home / "Videos" / "deep" / "not-yet-there.mp4"));
  EXPECT_TRUE(scopes.fs.allows(home / "Downloads"));
  EXPECT_FALSE(scopes.fs.allows(outside / "secret.txt"));
  EXPECT_FALSE(scopes.fs.allows("/etc/passwd"));
}

TEST_F(ScopeTest, DotDotOutOfHomeIsRefused) {
  // Climbs out of home by its parent and back down into the outside folder by name, so the text
  // begins with home while the path leads elsewhere.
  std::string escape = (home / ".." / fs::path(outside).filename() / "secret.txt").string();
  auto status = scopes.fs.check(home.string() + "/../x");
  ASSERT_FALSE(status.ok());
  // The refusal repeats the path as the caller wrote it, with its dots unresolved.
  EXPECT_EQ(status.error(), "forbidden path: " + home.string() + "/../x");
  EXPECT_FALSE(scopes.fs.allows(escape));
  // Dots are not refused as such: this resolves to home/Music, which is still under home.
  EXPECT_TRUE(scopes.fs.allows(home / "Videos" / ".." / "Music"));
  // A sibling whose name starts like home is not inside it.
  EXPECT_FALSE(scopes.fs.allows(home.string() + "-other/file"));
}

TEST_F(ScopeTest, LinkOutOfHomeIsRefused) {
  fs::create_directory_symlink(outside, home / "link-out");
  fs::create_symlink(outside / "secret.txt", home / "secret-link.txt");
  EXPECT_FALSE(scopes.fs.allows(home / "link-out"));
  // The text of this path lies wholly under home, so a check by prefix alone would accept it; the
  // link has to be followed first.
  EXPECT_FALSE(scopes.fs.allows(home / "link-out" / "secret.txt"));
  EXPECT_FALSE(scopes.fs.allows(home / "secret-link.txt"));
  // A link that stays inside is fine.
  fs::create_directory_symlink(home / "Videos", home / "link-in");
  EXPECT_TRUE(scopes.fs.allows(home / "link-in" / "deep"));
}

TEST_F(ScopeTest, RelativeAndEmptyPathsAreRefused) {
  // Refused although home/Videos exists: a relative path is not looked up under home.
  EXPECT_FALSE(scopes.fs.allows("Videos"));
  EXPECT_FALSE(scopes.fs.allows(""));
  EXPECT_EQ(scopes.fs.check("relative/x").error(), "forbidden path: relative/x");
}

TEST_F(ScopeTest, PickedFolderAddsItsDirectEntriesOnly) {
  scopes.add_picked(outside / "picked", false);
  EXPECT_TRUE(scopes.fs.allows(outside / "picked"));
  EXPECT_TRUE(scopes.fs.allows(outside / "picked" / "a.mp4"));
  EXPECT_TRUE(scopes.fs.allows(outside / "picked" / "sub"));
  // The false passed to add_picked stops the fs grant one level down: sub itself is covered, its
  // contents are not.
  EXPECT_FALSE(scopes.fs.allows(outside / "picked" / "sub" / "b.mp4"));
  EXPECT_FALSE(scopes.fs.allows(outside / "secret.txt"));
}

// The page shows what it finds in a picked folder's subfolders, so the asset scope takes the
// folder with everything under it even when the dialog was not asked to recurse.
TEST_F(ScopeTest, PickedFolderEntersTheAssetScopeWithEverythingUnder) {
  scopes.add_picked(outside / "picked", false);
  EXPECT_TRUE(scopes.asset.allows(outside / "picked" / "a.mp4"));
  EXPECT_TRUE(scopes.asset.allows(outside / "picked" / "sub" / "b.mp4"));
  EXPECT_FALSE(scopes.asset.allows(outside / "secret.txt"));
}

TEST_F(ScopeTest, RecursivePickAndDropAddEverythingUnder) {
  scopes.add_picked(outside / "picked", true);
  EXPECT_TRUE(scopes.fs.allows(outside / "picked" / "sub" / "b.mp4"));
  // Starts without init_defaults, so whatever it allows can come only from add_dropped.
  WindowScopes dropped;
  dropped.add_dropped(outside / "picked");
  EXPECT_TRUE(dropped.fs.allows(outside / "picked" / "sub" / "b.mp4"));
  EXPECT_TRUE(dropped.asset.allows(outside / "picked" / "sub" / "b.mp4"));
}

TEST_F(ScopeTest, PickedFileAddsOnlyThatFile) {
  scopes.add_picked(outside / "secret.txt", false);
  EXPECT_TRUE(scopes.fs.allows(outside / "secret.txt"));
  EXPECT_TRUE(scopes.asset.allows(outside / "secret.txt"));
  EXPECT_FALSE(scopes.fs.allows(outside / "picked" / "a.mp4"));
}

TEST_F(ScopeTest, OutputFileEntersTheAssetScopeAloneWhileItIsARegularFile) {
  scopes.add_output_file(outside / "picked" / "a.mp4");
  EXPECT_TRUE(scopes.asset.allows(outside / "picked" / "a.mp4"));
  // An output file is granted to the asset scope only; the fs scope gains nothing from it.
  EXPECT_FALSE(scopes.fs.allows(outside / "picked" / "a.mp4"));
  EXPECT_FALSE(scopes.asset.allows(outside / "picked" / "sub" / "b.mp4"));
  EXPECT_FALSE(scopes.asset.allows(outside / "picked"));
  // A folder or a missing name grants nothing, not even what later appears there.
  scopes.add_output_file(outside / "picked" / "sub");
  scopes.add_output_file(outside / "later.mp4");
  // Created after the call, so a grant stored for the bare name would show up here.
  std::ofstream(outside / "later.mp4") << "x";
  EXPECT_FALSE(scopes.asset.allows(outside / "picked" / "sub" / "b.mp4"));
  EXPECT_FALSE(scopes.asset.allows(outside / "later.mp4"));
  // A link grants nothing, neither itself nor the file it leads to.
  fs::create_symlink(outside / "secret.txt", outside / "result-link.txt");
  scopes.add_output_file(outside / "result-link.txt");
  EXPECT_FALSE(scopes.asset.allows(outside / "secret.txt"));
  EXPECT_FALSE(scopes.asset.allows(outside / "result-link.txt"));
}

// A grant is for the file that was there: another file put at the name later (by a
// rename, or a link to a private file) is not covered until a listing grants it again.
TEST_F(ScopeTest, AnOutputGrantCoversTheGrantedFileOnly) {
  const fs::path output = outside / "picked" / "a.mp4";
  scopes.add_output_file(output);
  ASSERT_TRUE(scopes.asset.allows(output));
  // Written under another name and renamed into place, so that the granted name ends up holding a
  // different file. Writing to a.mp4 directly would have kept the same one.
  std::ofstream(outside / "picked" / "new.mp4") << "rewritten";
  fs::rename(outside / "picked" / "new.mp4", output);
  EXPECT_FALSE(scopes.asset.allows(output)) << "a file renamed over the granted one";
  scopes.add_output_file(output);
  EXPECT_TRUE(scopes.asset.allows(output)) << "granted again when listed again";

  fs::remove(output);
  fs::create_symlink(outside / "secret.txt", output);
  EXPECT_FALSE(scopes.asset.allows(output)) << "the granted name is now a link";
  // The name was granted twice before the link took its place, and neither grant may carry over to
  // the link's target.
  EXPECT_FALSE(scopes.asset.allows(outside / "secret.txt"));
  scopes.add_output_file(output);
  EXPECT_FALSE(scopes.asset.allows(output)) << "a link is never granted";
  EXPECT_FALSE(scopes.asset.allows(outside / "secret.txt"));
}

TEST_F(ScopeTest, PathsHoldingANulAreRefused) {
  using namespace std::string_literals;
  const std::string clip = (home / "Videos" / "deep").string();
  // Puts the NUL in the middle, at the end and at the front. The s suffix keeps the bytes after
  // it; a plain literal would end at the NUL. Read as a C string, the first path is just clip,
  // which home covers, so the check has to look at the whole length.
  for (const std::string& path : {clip + "\0/../../../etc/passwd"s, clip + "\0"s, "\0"s + clip}) {
    auto status = check_path_from_outside(path);
    ASSERT_FALSE(status.ok()) << path;
    EXPECT_EQ(status.error(), "invalid path: a path cannot hold a NUL character");
    EXPECT_FALSE(scopes.fs.allows(path)) << path;
    EXPECT_FALSE(canonical_path(path)) << path;
  }
  EXPECT_TRUE(check_path_from_outside(clip).ok());
  // This check looks for the NUL and leaves relative paths to the scopes, which refuse them.
  EXPECT_TRUE(check_path_from_outside("relative/x").ok());

  const std::string picked = (outside / "picked").string();
  // Cut at the NUL, this would read as the picked folder with recursion on, and a.mp4 would then
  // be covered.
  scopes.add_picked(picked + "\0/../secret.txt"s, true);
  scopes.add_dropped(picked + "\0"s);
  EXPECT_FALSE(scopes.fs.allows(outside / "picked" / "a.mp4"));
  EXPECT_FALSE(scopes.asset.allows(outside / "picked" / "a.mp4"));
}

TEST_F(ScopeTest, CoveredPathsAnswerTheirCanonicalForm) {
  fs::create_directory_symlink(home / "Videos", home / "link-in");
  // The link is followed first, then the dots: link-in/deep/.. becomes Videos, and x.mp4 is added
  // to it. As x.mp4 does not exist, the expected value resolves only its folder and appends the
  // name.
  EXPECT_EQ(scopes.fs.canonical_if_allowed(home / "link-in" / "deep" / ".." / "x.mp4"),
            fs::canonical(home / "Videos") / "x.mp4");
  EXPECT_FALSE(scopes.fs.canonical_if_allowed(outside / "secret.txt"));
}

TEST_F(ScopeTest, AssetScopeIsThumbnailsAndWebPlayback) {
  auto data_home =
      fs::path(std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : (home / ".local/share").c_str());
  EXPECT_TRUE(scopes.asset.allows(data_home / "nolu" / "thumbnails" / "thumb_0123456789abcdef.jpg"));
  // Only the thumbnails folder is covered, not the database in the folder above it.
  EXPECT_FALSE(scopes.asset.allows(data_home / "nolu" / "nolu.db"));
  EXPECT_FALSE(scopes.asset.allows(home / "Videos" / "clip.mp4"));
}

}  // namespace
}  // namespace nolu::shell
