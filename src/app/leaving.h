// Leaving the process while work may still run: a window closed, the headless program's
// stop signal, or a developer run whose input ended while a queued job encoded.
//
// The queue's running jobs are asked to stop (their rows stay taken, so the next start runs
// them again) and no task starts any more; then the direct jobs and the queue's tasks are
// waited for, together at most kExitBound. Then the process ends with the status, its log
// written out, without running the statics' destructors: a job thread still inside a codec,
// or a pool thread, timer or detached task holding a store's, the queue's or the logger's
// mutex while they go, crashed the exit. When something is still running after the bound,
// the same end comes at once, with a Warn line.
//
// Threads: call it once, on the thread that ends the process, after the event loop or the
// wait has ended and before returning from main.
#pragma once

#include <chrono>

#include "commands/command.h"

namespace nolu::app {

inline constexpr std::chrono::milliseconds kExitBound{10'000};

// Never returns: ends the process with `status`.
[[noreturn]] int leave_process(const commands::AppServices& services, int status,
                               std::chrono::milliseconds bound = kExitBound);

}  // namespace nolu::app
