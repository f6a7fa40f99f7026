// The JSON value type by name only, for headers that take or give values without using them.
// Include ipc/json.h where a value is built or looked into.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace nolu::ipc {

using Json = nlohmann::json;

}  // namespace nolu::ipc
