#pragma once

// The log targets of this folder's code, in one place so that a file logging under a
// target includes this header and not the header of the code that owns the target.

#include <string_view>

namespace nolu::storage {

// The database layer's own records use log::kSqlTarget and log::kSqlQueryTarget, which the
// logging facade's default levels name.
inline constexpr std::string_view kMediaQueueLogTarget = "nolu_lib::storage::media_queue";
// The repair of tasks an earlier run left running is reported under the program's root target.
inline constexpr std::string_view kStartupLogTarget = "nolu_lib";

}  // namespace nolu::storage
