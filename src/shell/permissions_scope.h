// Path scopes of the page's facilities: which files the file-system facility may read and
// which local files the asset scheme may serve.
//
// Every path is canonicalised before it is matched (no "..", every link resolved), so a
// path that names a place inside a rule but leads outside it (through "..", or a link
// pointing out) is refused. Rules are canonicalised when added.
//
// Threads: any thread may add and check at any time (one lock per scope).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nolu::shell {

// Which file a name led to when it was granted: a file renamed or linked into its place
// later has another.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class PathScope {
 public:
  enum class Depth {
    Exact,      // the path itself
    Children,   // the folder and its direct entries
    Recursive,  // the folder and everything under it
  };

  void allow(const std::filesystem::path& path, Depth depth);

  // The one regular file at `canonical` while it is still the file `identity` names. Granting
  // the same path again replaces the identity (an output rewritten by rename is a new file).
  void allow_file(const std::filesystem::path& canonical, FileIdentity identity);

  // What a caller about to open a covered path must open and check: its canonical form and,
  // when only file grants cover it, the identity the opened file must have.
  struct Allowed {
    std::filesystem::path canonical;
    std::optional<FileIdentity> identity;
  };
  std::optional<Allowed> allowed_form(const std::filesystem::path& path) const;

  // Whether the canonical form of `path` is covered. A relative path never is.
  bool allows(const std::filesystem::path& path) const;

  // The canonical form of `path` when it is covered, nothing otherwise. A caller that goes
  // on to open the file opens this form, so the file it checked is the file it reads.
  std::optional<std::filesystem::path> canonical_if_allowed(const std::filesystem::path& path) const;

  // Fails with "forbidden path: " + `path` (as given) when not covered.
  Status check(const std::string& path) const;

 private:
  struct Rule {
    std::filesystem::path root;  // canonical
    Depth depth;
    std::optional<FileIdentity> identity;  // file grants only (Depth::Exact)
  };
  static bool covers(const Rule& rule, const std::filesystem::path& canonical);
  mutable std::mutex mutex_;  // guards rules_
  std::vector<Rule> rules_;
};

// Every path that reaches the shell from outside (a page's argument, an asset address, a
// picked or dropped file) passes this check before it is used. The system's calls read a
// path only up to its first NUL, so a path holding one would be checked as one file and
// answered as another: such a path fails with "invalid path: a path cannot hold a NUL
// character". The rule is paths::check_outside_path, the same one the commands apply.
Status check_path_from_outside(std::string_view path);

// The canonical form of an absolute path: "." and ".." removed and links resolved as far as
// the path exists. Nothing for a relative or empty path, or one holding a NUL.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The scopes of window "main".
struct WindowScopes {
  PathScope fs;     // $HOME/**, $DOWNLOAD/**, plus picks and drops
  PathScope asset;  // thumbnails and web-playback folders, plus picks and drops

  // Both scopes at start-up, from the current environment's folders.
  static void init_defaults(WindowScopes& scopes);

  // A file or folder the user picked in a dialog: a file is added alone. A folder enters the
  // file-system scope with its direct entries (or everything under it when the dialog was
  // asked to recurse) and the asset scope with everything under it, so the page can show
  // the files it finds in subfolders.
  void add_picked(const std::filesystem::path& path, bool recursive);
  // A file or folder dropped on the window: a folder is added with everything under it.
  void add_dropped(const std::filesystem::path& path);
  // A file a finished task wrote, or one a history listing names: the page shows the user's
  // own results, so the asset scope takes that one regular file (its canonical form, with
  // its device and inode) and nothing beside it. A folder, a missing path, a link (whatever
  // it leads to) or anything else is not added; a later file at that name, put there by a
  // rename or a swapped folder, is not served until a listing grants it again.
  void add_output_file(const std::filesystem::path& path);
};

}  // namespace nolu::shell
