/*
 * Readings come from the installed source, or from the system clock when none is set; one mutex
 * guards the source.
 */
#include "base/clock.h"

#include <chrono>
#include <mutex>

namespace nolu::clock {
namespace {
std::mutex g_mutex;
std::function<std::int64_t()> g_source;
}  // namespace

std::int64_t now_ms() {
  {
    std::lock_guard lock(g_mutex);
    // Called with the lock held, so a source must not call back into this clock.
    if (g_source) return g_source();
  }
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void set_for_testing(std::function<std::int64_t()> source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

}  // namespace nolu::clock
