// The storage start-up as the setup step sees it, and the services it fills.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "commands/command.h"

namespace nolu::storage {
class Database;
}

namespace nolu::app {

// The services of a new process: a database that start-up has not opened yet, the media
// task queue on it with the real jobs, and the three player holders, empty.
commands::AppServices make_app_services();

// Opens the storage on its connection URL and publishes the stores to `database`: the
// number of stale tasks marked as interrupted (already logged by the storage), or the
// fatal text of the step that failed ("failed to init db: " + error, "failed to init
// media_queue: ...", "failed to init task_history: ...", "failed to init updater_guard:
// ..."), in which case nothing is published. Blocking; run it on the runtime.
Result<std::uint64_t> run_storage_startup(storage::Database& database);

}  // namespace nolu::app
