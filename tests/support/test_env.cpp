/*
 * Builds the surroundings a test runs in and undoes them afterwards: folders from mkdtemp and
 * environment variables whose old values are saved. TempHome combines the two, so its members'
 * destructors undo its setup. Media fixtures are kept instead, under NOLU_FIXTURE_DIR in a folder
 * chosen by their ffmpeg arguments, and the named fixtures are calls to media_fixture.
 */
#include "support/test_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

#include "base/process.h"

namespace nolu::testing {
namespace fs = std::filesystem;

std::optional<uid_t> other_user_id(int which) {
  if (::geteuid() != 0) return std::nullopt;
  return static_cast<uid_t>(60000 + which);
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "nolu-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights from this folder, and without write and search rights its entries
  // cannot be removed. Errors go to ec, as a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void ScopedEnv::remember(const std::string& name) {
  // Only the first change of a name is saved: after set to A and then to B, the value from before
  // A comes back. nullopt records a variable that was not set, which the destructor unsets.
  if (saved_.count(name)) return;
  const char* old = std::getenv(name.c_str());
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

// dir_ is declared before env_, so the variables are restored before the folder they point into is
// removed.
TempHome::TempHome() {
  const auto& home = dir_.path();
  fs::create_directories(home / ".run");
  chmod((home / ".run").c_str(), 0700);
  env_.set("HOME", home.string());
  env_.set("XDG_DATA_HOME", (home / ".local/share").string());
  env_.set("XDG_CONFIG_HOME", (home / ".config").string());
  env_.set("XDG_CACHE_HOME", (home / ".cache").string());
  env_.set("XDG_RUNTIME_DIR", (home / ".run").string());
}

fs::path media_fixture(const std::string& name, const std::vector<std::string>& args) {
  fs::path dir = NOLU_FIXTURE_DIR;
  std::string key;
  // The separator keeps apart lists that would otherwise join alike, such as {"ab", "c"} and {"a",
  // "bc"}.
  for (const auto& a : args) key += a + '\x1f';
  dir /= std::to_string(std::hash<std::string>{}(key));
  fs::path target = dir / name;
  std::error_code ec;
  if (fs::exists(target, ec)) return target;
  fs::create_directories(dir, ec);
  // Written beside the target and renamed, so tests running at once never see half a file.
  fs::path partial = dir / (std::to_string(getpid()) + ".partial." + name);
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(partial.string());
  auto outcome = process::run(argv);
  if (!outcome.ok() || !outcome->success()) {
    ADD_FAILURE() << "ffmpeg could not make fixture " << name << ": "
                  << (outcome.ok() ? outcome->err : outcome.error());
    return {};
  }
  fs::rename(partial, target, ec);
  return target;
}

fs::path h264_aac_mp4() {
  return media_fixture("h264_aac.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi",
                                        "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", "-c:v",
                                        "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

fs::path sine_wav(int sample_rate, int channels, double seconds) {
  // The duration is not in the name, but it is in the arguments, which choose the folder.
  std::string name = "sine_" + std::to_string(sample_rate) + "_" + std::to_string(channels) + ".wav";
  return media_fixture(
      name, {"-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=" + std::to_string(sample_rate) + ":duration=" + std::to_string(seconds),
             "-ac", std::to_string(channels)});
}

fs::path build_bin_dir() { return fs::path(NOLU_BUILD_DIR) / "bin"; }

}  // namespace nolu::testing
