// The one check of a path text that comes from outside the process (the page, the command
// line, a stored queue row) before anything uses it. The system's calls take C strings, so a
// text with a NUL would name a different, shorter path than the one that was checked, named
// and logged; a text longer than the system accepts can only fail later, in a less clear place.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace nolu::paths {

inline constexpr std::size_t kMaxPathBytes = 4095;  // PATH_MAX less the terminating NUL
inline constexpr std::size_t kMaxNameBytes = 255;   // NAME_MAX

// Ok for a text that can name a file on this system (an empty text too: the callers decide
// what a blank path means). Else one of:
//   "invalid path: a path cannot hold a NUL character"
//   "invalid path: a path cannot be longer than 4095 bytes"
//   "invalid path: a name in a path cannot be longer than 255 bytes"
Status check_outside_path(std::string_view path);

}  // namespace nolu::paths
