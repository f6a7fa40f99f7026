#include "app/leaving.h"

#include <cstdio>
#include <cstdlib>

#include "app/log_targets.h"
#include "base/log.h"
#include "queue/media_task_queue.h"

namespace nolu::app {
namespace {

// Ends the process with `status`; the log file is written line by line, so nothing of it is
// left in a buffer. The statics' destructors are not run:
// the pools' parked threads, a timer or a detached task may still hold a mutex of a logger,
// a store or the queue, and destroying those under them crashed the exit.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

int leave_process(const commands::AppServices& services, int status, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool stopped = !services.queue || services.queue->stop_for_exit(bound);
  if (stopped && services.background) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    stopped = services.background->wait_until_idle_for(std::max(left, std::chrono::milliseconds(0)));
  }
  if (!stopped)
    log::warn(kAppLogTarget, "a job was still running {} ms after the exit asked it to stop; leaving without it",
              bound.count());
  end_process(status);
}

}  // namespace nolu::app
