#pragma once

// The log targets of this folder's code, in one place so that a file logging under a
// target includes this header and not the header of the code that owns the target.

#include <string_view>

namespace nolu::commands {

inline constexpr std::string_view kCommandsLogTarget = "nolu_lib::commands";
inline constexpr std::string_view kMetadataLogTarget = "nolu_lib::services::metadata";

}  // namespace nolu::commands
