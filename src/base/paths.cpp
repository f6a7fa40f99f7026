/*
 * Works out the folders for the program's data, caches, temporary files and resources, and finds
 * its own binary. The user's folders come from environment variables, read afresh on each call,
 * with a place under HOME as the fallback; the resource and runner paths start from the running
 * binary instead. Most functions only compose a path and create nothing; downloads_dir,
 * make_private_dir and private_temp_dir also make folders. A failure to resolve a base folder
 * passes up unchanged through the functions built on it.
 */
#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

namespace nolu::paths {
namespace {

// An environment variable that is set to an absolute path; relative values are ignored,
// as the XDG base directory rules say.
std::optional<Path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  Path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// HOME is consulted only when the variable is unset, empty or relative, so a usable variable works
// even without HOME.
Result<Path> env_or_home(const char* name, const char* home_relative) {
  if (auto p = absolute_env(name)) return *p;
  NOLU_ASSIGN_OR_RETURN(Path home, home_dir());
  return home / home_relative;
}

Status make_dirs(const Path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return err("cannot create folder " + dir.string() + ": " + ec.message());
  // This test follows links, so a symbolic link to a folder is accepted here, while
  // check_private_dir refuses one.
  if (!std::filesystem::is_directory(dir, ec)) return err("not a folder: " + dir.string());
  return {};
}

// Reads XDG_DOWNLOAD_DIR="$HOME/..." from user-dirs.dirs.
std::optional<Path> user_dirs_download(const Path& home) {
  Path config = absolute_env("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    // The key must start the line, so commented or indented entries are skipped. The first line
    // that matches decides: if its value is unusable, later lines are not tried.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    // "$HOME/Files" leaves "/Files"; relative_path() drops the leading slash, because joining an
    // absolute path would replace home instead of extending it.
    if (value.rfind("$HOME", 0) == 0) return home / Path(value.substr(5)).relative_path();
    Path p(value);
    if (p.is_absolute()) return p;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Result<Path> home_dir() {
  if (auto p = absolute_env("HOME")) return *p;
  return err("cannot resolve the home folder: HOME is not set to an absolute path");
}

Result<Path> data_home() { return env_or_home("XDG_DATA_HOME", ".local/share"); }

Result<Path> storage_dir() {
  NOLU_ASSIGN_OR_RETURN(Path base, data_home());
  return base / "nolu";
}

Result<Path> app_data_dir() {
  NOLU_ASSIGN_OR_RETURN(Path base, data_home());
  return base / "com.nolu";
}

Result<Path> log_dir() {
  NOLU_ASSIGN_OR_RETURN(Path base, app_data_dir());
  return base / "logs";
}

Result<Path> webview_data_dir() {
  NOLU_ASSIGN_OR_RETURN(Path base, app_data_dir());
  return base / "webview";
}

Result<Path> cache_home() { return env_or_home("XDG_CACHE_HOME", ".cache"); }

// Caches can be thrown away at any time, so they stay out of the data folder, whose local
// storage must survive.
Result<Path> webview_cache_dir() {
  NOLU_ASSIGN_OR_RETURN(Path base, cache_home());
  return base / "com.nolu" / "webview";
}

Result<Path> update_downloads_dir() {
  NOLU_ASSIGN_OR_RETURN(Path base, cache_home());
  return base / "com.nolu" / "updates";
}

Result<Path> thumbnails_dir() {
  NOLU_ASSIGN_OR_RETURN(Path base, storage_dir());
  return base / "thumbnails";
}

Result<Path> downloads_dir() {
  NOLU_ASSIGN_OR_RETURN(Path home, home_dir());
  Path dir = user_dirs_download(home).value_or(home / "Downloads");
  NOLU_TRY(make_dirs(dir));
  return dir;
}

Status check_private_dir(const Path& dir) {
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a symbolic link and the next test could not
  // see it.
  if (lstat(dir.c_str(), &st) != 0)
    return err("cannot inspect temporary folder " + dir.string() + ": " + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return err("temporary folder is a symbolic link: " + dir.string());
  if (!S_ISDIR(st.st_mode)) return err("temporary folder is not a folder: " + dir.string());
  if (st.st_uid != geteuid()) return err("temporary folder is owned by another user: " + dir.string());
  // Only group and other bits count: 0755 leaves 055 and is tightened to 0700, while 0700 leaves 0
  // and is not touched. The type and owner tests come first, so a link's target or another user's
  // folder is not changed.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0)
    return err("cannot make temporary folder private: " + dir.string());
  return {};
}

Status make_private_dir(const Path& dir) {
  // An existing entry is no failure here, since check_private_dir decides whether it will do. Any
  // other error leads to one more try after making the parents, which get ordinary permissions;
  // only the last folder is private.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    NOLU_TRY(make_dirs(dir.parent_path()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return err("cannot create folder " + dir.string() + ": " + std::strerror(errno));
  }
  return check_private_dir(dir);
}

Result<Path> private_temp_dir() {
  Path dir;
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) {
    dir = *runtime / "nolu";
  } else {
    NOLU_ASSIGN_OR_RETURN(Path cache, env_or_home("XDG_CACHE_HOME", ".cache"));
    NOLU_TRY(make_dirs(cache / "nolu"));
    dir = cache / "nolu" / "tmp";
  }
  // Just the last folder is made here: the cache branch has already created its parent, but a
  // missing XDG_RUNTIME_DIR folder is an error.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return err("cannot create temporary folder " + dir.string() + ": " + std::strerror(errno));
  NOLU_TRY(check_private_dir(dir));
  return dir;
}

Result<Path> executable_path() {
  std::error_code ec;
  // The kernel's link names the running binary, whatever argv[0], PATH or the working folder say.
  Path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("cannot resolve the program's path: " + ec.message());
  return exe;
}

Result<Path> executable_dir() {
  NOLU_ASSIGN_OR_RETURN(Path exe, executable_path());
  return exe.parent_path();
}

Path developer_runner_beside(const Path& program_dir) {
  std::error_code ec;
  const Path installed = program_dir.parent_path() / "lib" / "nolu" / "nolu-dev";
  if (std::filesystem::is_regular_file(installed, ec)) return installed;
  const Path beside = program_dir / "nolu-dev";
  if (std::filesystem::is_regular_file(beside, ec)) return beside;
  // With neither file present the installed location is still returned, so callers must not take
  // the result as proof that the runner exists.
  return installed;
}

Path developer_runner_path() {
  auto dir = executable_dir();
  return dir.ok() ? developer_runner_beside(*dir) : Path("nolu-dev");
}

std::string developer_runner_mention(const Path& runner) {
  std::error_code ec;
  std::string named = "`" + runner.string() + "`";
  if (!std::filesystem::is_regular_file(runner, ec)) named += ", which the nolu-dev package installs";
  return named;
}

Result<Path> resource_dir() {
  NOLU_ASSIGN_OR_RETURN(Path dir, executable_dir());
  std::error_code ec;
  Path installed = dir.parent_path() / "share" / "nolu";
  // For /usr/bin this is /usr/share/nolu. The folder must be named "bin", so a program run from
  // elsewhere does not pick up a share folder that happens to lie nearby.
  if (dir.filename() == "bin" && std::filesystem::is_directory(installed, ec)) return installed;
  // The developer runner is installed in <prefix>/lib/nolu, beside no resources of its own.
  installed = dir.parent_path().parent_path() / "share" / "nolu";
  // From /usr/lib/nolu, two levels up is /usr, which leads to the same /usr/share/nolu.
  if (dir.filename() == "nolu" && dir.parent_path().filename() == "lib" && std::filesystem::is_directory(installed, ec))
    return installed;
  // Outside both layouts the program's own folder is the answer, without a test that it holds
  // resources.
  return dir;
}

}  // namespace nolu::paths
