/*
 * Judges the text alone, without touching the file system, and reports the first rule broken.
 */
#include "base/path_check.h"

#include <string>

namespace nolu::paths {

namespace {

bool has_overlong_name(std::string_view path) {
  std::size_t start = 0;
  // The bound is inclusive: for "a/" start reaches 2, the size, the last name is empty, and start
  // = 3 ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end - start > kMaxNameBytes) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Status check_outside_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return err("invalid path: a path cannot hold a NUL character");
  if (path.size() > kMaxPathBytes)
    return err("invalid path: a path cannot be longer than " + std::to_string(kMaxPathBytes) + " bytes");
  if (has_overlong_name(path))
    return err("invalid path: a name in a path cannot be longer than " + std::to_string(kMaxNameBytes) + " bytes");
  return {};
}

}  // namespace nolu::paths
