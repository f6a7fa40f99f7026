// How the page bridge reads a call, apart from WebKit so that it can be checked without a
// window. Thread-safe (no shared state).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace nolu::shell::gtk {

// A call's argument text as `nolu-dev invoke` reads it: the strict reader of the ipc layer
// (ipc::parse_command_args, so a key given twice keeps its last value); no text reads as
// "{}". Fails with "invalid JSON arguments: " and the reader's error.
Result<nlohmann::json> read_call_arguments(std::string_view text);

}  // namespace nolu::shell::gtk
