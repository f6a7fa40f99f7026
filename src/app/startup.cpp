#include "app/startup.h"

#include <csignal>
#include <cstdio>

#include "base/log.h"
#include "base/paths.h"

namespace nolu::app {
namespace {

constexpr std::string_view kTarget = "nolu_lib";

// Waits for SIGINT or SIGTERM on this thread; the signals are blocked everywhere else.
int wait_for_interrupt() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int signal_number = 0;
  sigwait(&set, &signal_number);
  log::info(kTarget, "headless run interrupted by signal {}", signal_number);
  return 0;
}

}  // namespace

LaunchOptions parse_launch(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    options.args.push_back(arg);
    if (i > 0 && arg == "--headless") options.headless = true;
  }
  return options;
}

Status init_logging() {
  auto dir = paths::log_dir();
  if (!dir.ok()) return err(dir.error());
  log::Options options;
  options.log_dir = *dir;
  return log::init(options);
}

int app_main(int argc, char** argv) {
  // Block the stop signals before any thread starts, so every thread inherits the mask
  // and only wait_for_interrupt receives them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  LaunchOptions launch = parse_launch(argc, argv);
  if (auto logging = init_logging(); !logging.ok())
    std::fprintf(stderr, "logging set-up failed: %s\n", logging.error().c_str());
  if (!launch.headless)
    log::info(kTarget, "the window is not built yet: running headless");
  log::info(kTarget, "setup completed");
  return wait_for_interrupt();
}

}  // namespace nolu::app
