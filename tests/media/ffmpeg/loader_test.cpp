/*
 * Checks how FFmpeg's libraries are found in a folder, loaded, and how that folder is put on the
 * PATH of child processes. The folders are temporary: one-byte files serve where only a name
 * matters, and symbolic links to libraries this process already runs with serve where loading has
 * to succeed. The fixture writes log records to a file and fixes PATH, so messages and a child's
 * PATH can be compared word for word. The held library and the child's PATH belong to the whole
 * process, so one load is visible to the next, and the fixture takes the PATH change back after
 * each test.
 */
#include "media/ffmpeg/ffmpeg_loader.h"

#include <dlfcn.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>
#include <sstream>

extern "C" {
#include <libavutil/mem.h>
}

#include "base/log.h"
#include "base/process.h"
#include "media/log_targets.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {
namespace fs = std::filesystem;

// One byte of text satisfies a lookup by name but is no library, so dlopen rejects it. The
// temporary stream closes at the end of the statement, so the file is complete on return.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The real library files of this process, for folders that should load.
fs::path system_avformat() { return *mapped_avformat_library(); }
// dladdr names the file that contains an address, so the address of av_malloc leads to the
// libavutil in use. That file loads as a library but has no avformat_version, which the
// missing-symbol case needs.
fs::path system_avutil() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&av_malloc), &info);
  return info.dli_fname;
}

// Log records of the loader go to a file in a temporary folder.
class LoaderLog : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Options o;
    o.log_dir = dir_.path() / "logs";
    o.to_stdout = false;
    // Only the loader's target is lowered to Debug, because the line about finding no FFmpeg is a
    // Debug record.
    o.target_levels[std::string(kLoaderLogTarget)] = log::Level::Debug;
    ASSERT_TRUE(log::init(o).ok());
    // With a known PATH the child's value can be compared as one exact string.
    env_.set("PATH", "/usr/bin:/bin");
  }
  void TearDown() override {
    // The loader changes the PATH for children and not the process's environment, so restoring the
    // environment would not undo it. Left in place, it would reach the next test and break the
    // check that a refused folder leaves no child PATH.
    process::unset_child_variable("PATH");
    log::shutdown();
  }
  std::string log_text() { return read_all(log::current_file()); }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
};

TEST(FfmpegLoader, BundledDirPrefersTheResourcesSubfolder) {
  testing::TempDir root;
  // Nothing exists below the root yet, so this is a computed path and no proof of a folder. An
  // empty `resources` is enough to switch the answer.
  EXPECT_EQ(bundled_ffmpeg_dir(root.path()), root.path() / "ffmpeg" / "linux");
  fs::create_directory(root / "resources");
  EXPECT_EQ(bundled_ffmpeg_dir(root.path()), root.path() / "resources" / "ffmpeg" / "linux");
}

TEST_F(LoaderLog, ResolvesExactNameThenFirstPrefixedNameInByteOrder) {
  testing::TempDir a;
  touch(a / "libavformat.so");
  touch(a / "libavformat.so.59");
  // The exact name wins although a versioned file lies beside it, and no fallback is logged.
  EXPECT_EQ(resolve_ffmpeg_library_file(a.path(), "libavformat.so"), a / "libavformat.so");
  EXPECT_EQ(log_text().find("using fallback"), std::string::npos);

  testing::TempDir b;
  // The 62 file is created before the 61 file, so picking the first one created would give the
  // wrong answer. In byte order "61" sorts before "62", and libavcodec.so.61 does not have the
  // prefix at all.
  touch(b / "libavformat.so.62");
  touch(b / "libavformat.so.61");
  touch(b / "libavcodec.so.61");
  EXPECT_EQ(resolve_ffmpeg_library_file(b.path(), "libavformat.so"), b / "libavformat.so.61");
  EXPECT_NE(
      log_text().find("FFmpeg lib 'libavformat.so' not found, using fallback: " + (b / "libavformat.so.61").string()),
      std::string::npos);

  testing::TempDir c;
  // The match is case-sensitive. When nothing matches, or the folder is missing, the exact name
  // joined to the folder comes back, so a returned path does not mean that the file exists.
  touch(c / "LIBAVFORMAT.so.62");
  EXPECT_EQ(resolve_ffmpeg_library_file(c.path(), "libavformat.so"), c / "libavformat.so");
  EXPECT_EQ(resolve_ffmpeg_library_file(c / "missing", "libavformat.so"), c / "missing" / "libavformat.so");
}

TEST(FfmpegLoader, PathGetsTheFolderFirstUnlessAlreadyListed) {
  struct Case {
    const char* path;
    const char* dir;
    // Empty when the folder is already listed and PATH needs no change; otherwise the complete new
    // value.
    std::optional<std::string> expected;
  };
  // Entries are compared as paths and not as text: "/opt//ff/" and "/opt/./ff" both count as
  // /opt/ff, while /opt/FF is another folder. An unset PATH gives the folder alone, but an empty
  // one counts as one empty entry and leaves a colon at the end.
  const Case cases[] = {
      {nullptr, "/opt/ff", std::string("/opt/ff")},
      {"/usr/bin:/bin", "/opt/ff", std::string("/opt/ff:/usr/bin:/bin")},
      {"/usr/bin:/opt//ff/:/bin", "/opt/ff", std::nullopt},
      {"/usr/bin:/opt/./ff", "/opt/ff", std::nullopt},
      {"/opt/FF", "/opt/ff", std::string("/opt/ff:/opt/FF")},
      {"", "/opt/ff", std::string("/opt/ff:")},
  };
  for (const auto& c : cases) {
    auto joined = path_with_dir_first(c.path, c.dir);
    ASSERT_TRUE(joined.ok());
    EXPECT_EQ(*joined, c.expected) << (c.path ? c.path : "(unset)");
  }
  // PATH has no way to escape a colon, so a folder with one in its name would be read as two
  // entries and is refused.
  auto bad = path_with_dir_first("/bin", "/opt/a:b");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "path segment contains separator `:`");
}

TEST_F(LoaderLog, LoadsFromAFolderAndKeepsOnlyTheLastLibrary) {
  testing::TempDir first, second;
  // Both links lead to the same library file, so only the folder in the reported path tells the
  // two loads apart. The path is the one used for loading and not the link's target; this folder
  // also needs the versioned-name fallback.
  fs::create_symlink(system_avformat(), first / "libavformat.so.59");
  fs::create_symlink(system_avformat(), second / "libavformat.so");
  ASSERT_TRUE(load_ffmpeg_from_dir(first.path()).ok());
  EXPECT_EQ(loaded_ffmpeg_library(), first / "libavformat.so.59");
  ASSERT_TRUE(load_ffmpeg_from_dir(second.path()).ok());
  EXPECT_EQ(loaded_ffmpeg_library(), second / "libavformat.so");
  EXPECT_NE(log_text().find("FFmpeg in use: "), std::string::npos);
}

// The folder goes in front of the PATH children get; the process's own PATH, which other
// threads may be reading, stays as it was.
TEST_F(LoaderLog, ChildrenSeeTheFolderFirstInPathWhileTheProcessKeepsItsOwn) {
  testing::TempDir first, second;
  fs::create_symlink(system_avformat(), first / "libavformat.so");
  fs::create_symlink(system_avformat(), second / "libavformat.so");
  ASSERT_TRUE(load_ffmpeg_from_dir(first.path()).ok());
  ASSERT_TRUE(load_ffmpeg_from_dir(second.path()).ok());
  ASSERT_TRUE(load_ffmpeg_from_dir(first.path()).ok());  // already in PATH: unchanged
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin");

  // printf adds no newline, so the child's output can be compared whole.
  auto child = process::run({"sh", "-c", "printf '%s' \"$PATH\""});
  ASSERT_TRUE(child.ok()) << child.error();
  // The second load put its folder before the first one. Loading the first folder again found it
  // listed and moved nothing, so the folder loaded last is not necessarily the first in PATH.
  EXPECT_EQ(child->out, second.path().string() + ":" + first.path().string() + ":/usr/bin:/bin");
}

TEST_F(LoaderLog, AFolderWithTheSeparatorIsRefusedBeforeLoading) {
  testing::TempDir parent;
  const fs::path odd = parent / "a:b";
  fs::create_directory(odd);
  // The link leads to a library that loads, so the colon in the folder's name is the only reason
  // left to fail.
  fs::create_symlink(system_avformat(), odd / "libavformat.so");
  auto result = load_ffmpeg_from_dir(odd);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Load error: Failed to join PATH entries: path segment contains separator `:`");
  EXPECT_EQ(process::child_variable("PATH"), std::nullopt);
}

TEST_F(LoaderLog, RefusesFilesThatAreNotAnAvformatLibrary) {
  testing::TempDir good, other, text;
  fs::create_symlink(system_avformat(), good / "libavformat.so");
  ASSERT_TRUE(load_ffmpeg_from_dir(good.path()).ok());

  // This file passes dlopen and fails at the symbol lookup after it, which gives a different error
  // kind from a file that is no library.
  fs::create_symlink(system_avutil(), other / "libavformat.so");
  auto no_symbol = load_ffmpeg_from_dir(other.path());
  ASSERT_FALSE(no_symbol.ok());
  EXPECT_EQ(no_symbol.error().kind, FfmpegLoadError::Kind::SymbolNotFound);
  // rfind with position 0 can match only at the start, so this tests the beginning of the message
  // and leaves the system's own dlopen and dlsym text open.
  EXPECT_EQ(no_symbol.error().text().rfind("Symbol not found: avformat_version: dlsym failed", 0), 0u);

  touch(text / "libavformat.so");
  auto not_library = load_ffmpeg_from_dir(text.path());
  ASSERT_FALSE(not_library.ok());
  EXPECT_EQ(not_library.error().text().rfind("Load error: Failed to load library: dlopen failed", 0), 0u);
  // Failed attempts leave the held library alone.
  EXPECT_EQ(loaded_ffmpeg_library(), good / "libavformat.so");
}

// An installed program's folders hold no FFmpeg: one Debug line, no warning, no error.
TEST_F(LoaderLog, NoPlaceHoldingALibraryIsOneDebugLine) {
  testing::TempDir resource;
  auto result = load_ffmpeg_libraries(resource.path());
  ASSERT_TRUE(result.ok()) << result.error().text();
  // Finding no library is a success with an empty value, so callers have to tell it apart from a
  // folder that was loaded.
  EXPECT_EQ(*result, std::nullopt);
  const std::string logged = log_text();
  EXPECT_EQ(logged.find("Failed to load FFmpeg"), std::string::npos) << logged;
  EXPECT_NE(logged.find("No FFmpeg in the program's folders ("), std::string::npos) << logged;
  // Only the end of the list of folders is compared, since the program's own folder depends on
  // where the test runs.
  EXPECT_NE(logged.find(resource.path().string() + ", " + (resource.path() / "ffmpeg" / "linux").string() +
                        "): the system's libraries are used"),
            std::string::npos)
      << logged;
}

// A library that is there and does not load is warned about, and the search ends in the
// exhausted error when the other places hold none.
TEST_F(LoaderLog, AFailingLibraryGivesTheWarningAndTheExhaustedError) {
  testing::TempDir resource;
  touch(resource / "libavformat.so");
  auto result = load_ffmpeg_libraries(resource.path());
  ASSERT_FALSE(result.ok());
  const fs::path bundled = resource.path() / "ffmpeg" / "linux";
  // The returned error carries the failure of the last place tried, the bundled folder, which
  // holds no library. The dlopen failure from the resource root appears only in the log.
  EXPECT_EQ(
      result.error().text(),
      "Load error: FFmpeg load attempts exhausted. Tried exe dir, resource root, and " + bundled.string() +
          ". Last error: Library not found: FFmpeg library not found at: " + (bundled / "libavformat.so").string());
  const std::string logged = log_text();
  EXPECT_EQ(logged.find("Failed to load FFmpeg from exe dir "), std::string::npos) << logged;
  EXPECT_NE(logged.find("Failed to load FFmpeg from resource root " + resource.path().string() +
                        ": Load error: Failed to load library: dlopen failed"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("No FFmpeg in the program's folders"), std::string::npos) << logged;
}

TEST_F(LoaderLog, BundledFolderIsTheThirdPlace) {
  testing::TempDir resource;
  fs::create_directories(resource / "resources" / "ffmpeg" / "linux");
  // This needs both rules at once: the `resources` subfolder is preferred, and the versioned name
  // stands in for the plain one. The result is the folder and not the library file.
  fs::create_symlink(system_avformat(), resource / "resources" / "ffmpeg" / "linux" / "libavformat.so.59");
  auto result = load_ffmpeg_libraries(resource.path());
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(*result, resource / "resources" / "ffmpeg" / "linux");
}

TEST(FfmpegLoader, InitOnceSucceedsFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // The threads only add to an atomic counter; the check waits until all of them have been joined.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { ok += ffmpeg_init_once().ok() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

}  // namespace
}  // namespace nolu::media
