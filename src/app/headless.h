// Running commands without a window: the developer runner and tests call the real
// command table through this, with the headless shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu::app {

// Receives each event a command sends: its name and its payload as JSON text.
using EventPrinter = std::function<void(std::string_view event, std::string_view payload_json)>;

// Runs command `name` with the JSON object text `args_json` and waits for its answer: the
// command's JSON answer as text, or its error text. Before the first call of the process
// it opens the storage, loads FFmpeg and registers the player holders, as start-up does
// (a storage that does not open is fatal, as there).
Result<std::string> invoke_headless(std::string_view name, std::string_view args_json, const EventPrinter& on_event);

// Waits until the media task queue of these runs has no dispatcher and no executing task,
// and their history rows are stored (the process would otherwise end its tasks with it).
void wait_for_headless_tasks();

}  // namespace nolu::app
