// Path scopes of the page's facilities: which files the file-system facility may read and
// which local files the asset scheme may serve.
//
// Every path is canonicalised before it is matched (no "..", every link resolved), so a
// path that names a place inside a rule but leads outside it (through "..", or a link
// pointing out) is refused. Rules are canonicalised when added.
//
// Threads: any thread may add and check at any time (one lock per scope).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace nolu::shell {

class PathScope {
 public:
  enum class Depth {
    Exact,      // the path itself
    Children,   // the folder and its direct entries
    Recursive,  // the folder and everything under it
  };

  void allow(const std::filesystem::path& path, Depth depth);

  // Whether the canonical form of `path` is covered. A relative path never is.
  bool allows(const std::filesystem::path& path) const;

  // Fails with "forbidden path: " + `path` (as given) when not covered.
  Status check(const std::string& path) const;

 private:
  struct Rule {
    std::filesystem::path root;  // canonical
    Depth depth;
  };
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
};

// The canonical form of an absolute path: "." and ".." removed and links resolved as far as
// the path exists. Nothing for a relative or empty path.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The scopes of window "main".
struct WindowScopes {
  PathScope fs;     // $HOME/**, $DOWNLOAD/**, plus picks and drops
  PathScope asset;  // thumbnails and web-playback folders, plus picks and drops

  // Both scopes at start-up, from the current environment's folders.
  static void init_defaults(WindowScopes& scopes);

  // A file or folder the user picked in a dialog: a file is added alone, a folder with its
  // direct entries (or everything under it when the dialog was asked to recurse).
  void add_picked(const std::filesystem::path& path, bool recursive);
  // A file or folder dropped on the window: a folder is added with everything under it.
  void add_dropped(const std::filesystem::path& path);
};

}  // namespace nolu::shell
