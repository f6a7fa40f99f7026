// Where the program keeps its files on Linux. Each function reads the environment
// when called, so tests can point HOME and the XDG variables at a temporary folder.
//
//   data home      $XDG_DATA_HOME, else $HOME/.local/share
//   database       <data home>/nolu/nolu.db, thumbnails in <data home>/nolu/thumbnails
//   app folders    <data home>/com.nolu/{logs,webview}
//   cache home     $XDG_CACHE_HOME, else $HOME/.cache: the web view's cache in <cache home>/com.nolu/webview,
//                  update packages while they download in <cache home>/com.nolu/updates
//   downloads      XDG_DOWNLOAD_DIR of user-dirs.dirs, else $HOME/Downloads (created)
//   private temp   $XDG_RUNTIME_DIR/nolu, else $XDG_CACHE_HOME/nolu/tmp (0700, ours, no link)
//   resources      <prefix>/share/nolu when installed, else the executable's folder
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace nolu::paths {

using Path = std::filesystem::path;

Result<Path> home_dir();
Result<Path> data_home();
Result<Path> storage_dir();   // "nolu" folder of the database
Result<Path> app_data_dir();  // "com.nolu" folder of the shell
Result<Path> log_dir();
Result<Path> webview_data_dir();
Result<Path> cache_home();
Result<Path> webview_cache_dir();
// Where an update package is written as it downloads: on the user's disk, not in a tmpfs
// such as $XDG_RUNTIME_DIR, whose files are held in memory.
Result<Path> update_downloads_dir();
Result<Path> thumbnails_dir();
Result<Path> downloads_dir();
// Creates the folder when missing and checks it is a real folder owned by us with mode 0700.
Result<Path> private_temp_dir();
Result<Path> executable_path();
Result<Path> executable_dir();
// Where the developer runner of the program in `program_dir` lies: <prefix>/lib/nolu/nolu-dev
// beside an installed <prefix>/bin (off PATH, so messages name it whole), else nolu-dev in
// the same folder (the build tree). When neither exists, the installed place.
Path developer_runner_beside(const Path& program_dir);
// The same for this process; "nolu-dev" when the program's own path is unknown.
Path developer_runner_path();
// How messages name the runner at `runner`: its whole path in backquotes, followed, when no
// file is there (the program's package installed without the developer's), by the package
// that installs it: "`/usr/lib/nolu/nolu-dev`, which the nolu-dev package installs".
std::string developer_runner_mention(const Path& runner);
// <prefix>/share/nolu for a program installed in <prefix>/bin or <prefix>/lib/nolu (the
// developer runner), else the program's own folder (the build tree).
Result<Path> resource_dir();

// Checks that `dir` is a directory (not a link), owned by the effective user, with no
// group or other permissions; repairs the mode when we own it.
Status check_private_dir(const Path& dir);

// Creates `dir` (and missing parents) when needed and makes it the user's alone, as
// check_private_dir: for folders holding what the user's files show (thumbnails, the web
// view's storage), which no other user may read.
Status make_private_dir(const Path& dir);

}  // namespace nolu::paths
