// Running commands without a window: the developer runner and tests call the real
// command table through this.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu::app {

// Receives each event a command sends: its name and its payload as JSON text.
using EventPrinter = std::function<void(std::string_view event, std::string_view payload_json)>;

// Runs command `name` with the JSON object text `args_json`; answers the command's
// JSON answer as text, or its error text.
Result<std::string> invoke_headless(std::string_view name, std::string_view args_json, const EventPrinter& on_event);

}  // namespace nolu::app
