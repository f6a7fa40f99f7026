#include "app/leaving.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "queue/media_task_queue.h"

namespace nolu::app {

int leave_process(const commands::AppServices& services, int status, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool stopped = !services.queue || services.queue->stop_for_exit(bound);
  if (stopped && services.background) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    stopped = services.background->wait_until_idle_for(std::max(left, std::chrono::milliseconds(0)));
  }
  if (stopped) return status;
  log::warn("nolu_lib", "a job was still running {} ms after the exit asked it to stop; leaving without it",
            bound.count());
  log::shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace nolu::app
