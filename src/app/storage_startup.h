// The storage start-up as the setup step sees it: the number of stale tasks marked as
// interrupted (already logged by the storage), or the fatal text of the step that failed ("failed to init db: " + error,
// "failed to init media_queue: ...", "failed to init task_history: ...",
// "failed to init updater_guard: ..."). Blocking; run it on the runtime.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace nolu::app {

Result<std::uint64_t> run_storage_startup();

}  // namespace nolu::app
