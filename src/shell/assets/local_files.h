// Local files as the asset scheme serves them: "nolu-asset://localhost/<percent-encoded
// absolute path>". The path is decoded and checked as a path from outside, then matched
// against the asset scope in its canonical form, and that canonical form is opened once:
// the size and every byte served come from the one descriptor, so the file that was
// checked is the file that is read.
//
// Threads: any; opening never waits on a FIFO or a device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/permissions_scope.h"
#include "shell/unique_fd.h"

namespace nolu::shell::assets {

// The path a request names: the request path without its leading "/", percent-decoded
// ("/%2Fhome%2Fu%2Fclip.mp4" -> "/home/u/clip.mp4"). Fails as check_path_from_outside does
// when the decoded path holds a NUL.
Result<std::string> requested_local_path(std::string_view request_path);

enum class LocalRefusal {
  kForbidden,  // outside the scope
  kNotFound,   // missing, not a regular file, or cannot be opened
};

struct LocalFile {
  UniqueFd fd;
  std::filesystem::path path;  // canonical
  std::uint64_t size = 0;
};

// Opens `path` for reading when `scope` covers it, by its canonical form.
Result<LocalFile, LocalRefusal> open_in_scope(const std::filesystem::path& path, const PathScope& scope);

// Opens a canonical path for reading: a regular file only, reached without following any
// link (a folder on the way swapped for a link after the check is refused, not followed),
// and, for a file grant, the very file granted (its device and inode, compared on the
// opened descriptor; another file is kForbidden).
Result<LocalFile, LocalRefusal> open_local_file(const PathScope::Allowed& allowed);
Result<LocalFile, LocalRefusal> open_local_file(const std::filesystem::path& canonical);

}  // namespace nolu::shell::assets
