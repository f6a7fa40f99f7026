#pragma once

// The log targets of this folder's code, in one place so that a file logging under a
// target includes this header and not the header of the code that owns the target.

#include <string_view>

namespace nolu::app {

// Start-up, setup, storage start-up and leaving write under the program's root target.
inline constexpr std::string_view kAppLogTarget = "nolu_lib";

}  // namespace nolu::app
