/*
 * Forwards each clock operation straight to the standard library, so holders of the interface get
 * real time.
 */
#include "base/steady_clock.h"

#include <thread>

namespace nolu::clock {
namespace {

class SystemSteadyClock final : public SteadyClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration span) override { std::this_thread::sleep_for(span); }
  bool wait_for(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, duration span,
                const std::function<bool()>& ready) override {
    return signal.wait_for(lock, span, ready);
  }
};

}  // namespace

SteadyClockPtr system_steady_clock() {
  // Built on the first call; a local static is initialised under the language's own guard, so
  // concurrent first callers get the same object.
  static const SteadyClockPtr clock = std::make_shared<SystemSteadyClock>();
  return clock;
}

}  // namespace nolu::clock
