#include "app/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>

#include "app/command_table.h"
#include "app/headless.h"
#include "app/leaving.h"
#include "app/log_targets.h"
#include "app/setup.h"
#include "app/storage_startup.h"
#include "app/window_shell.h"
#include "base/large_blocks.h"
#include "base/log.h"
#include "base/paths.h"
#include "shell/headless_shell.h"
#include "shell/inspector_environment.h"

#ifndef NOLU_VERSION
#error "NOLU_VERSION comes from the build (cmake/Version.cmake)"
#endif

namespace nolu::app {
namespace {

// SIGINT and SIGTERM end a headless run. Libraries start threads of their own before
// main (the web engine does), so a blocked signal mask cannot keep the signals away from
// every thread; a handler that writes to a pipe works whichever thread receives them.
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int signal_number) {
  unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] auto written = ::write(g_stop_pipe[1], &byte, 1);
}

Status install_stop_handlers() {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return err(std::string("pipe: ") + std::strerror(errno));
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0)
    return err(std::string("sigaction: ") + std::strerror(errno));
  return {};
}

// Waits until SIGINT or SIGTERM arrives.
int wait_for_interrupt() {
  unsigned char byte = 0;
  while (::read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  log::info(kAppLogTarget, "headless run interrupted by signal {}", static_cast<int>(byte));
  return 0;
}

void write_stderr_line(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int run_headless(ShellParts parts) {
  // Events go to standard output as JSON lines, not into the log file (a forwarded sign-in
  // redirect carries its authorization code).
  auto app = shell::HeadlessShell::create(print_event_line);
  (void)parts.setup(app);
  return wait_for_interrupt();
}

constexpr std::string_view kUsageHead =
    "Usage: nolu [--headless] [nolu://URL]\n"
    "\n"
    "Nolu kits: convert, compress, denoise and watermark video, audio and images.\n"
    "\n"
    "Options:\n"
    "  --headless   run without a window (the command table and the queue only)\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "A nolu:// address (the sign-in redirect) is handed to the running instance.\n";

// The developer runner is installed off PATH, so its whole path is named.
std::string usage_text() {
  return std::string(kUsageHead) + "Without a graphical session, use `nolu --headless` or the developer runner " +
         paths::developer_runner_mention(paths::developer_runner_path()) + ".\n";
}

// GTK's and GDK's own command-line options, which take a value unless listed as flags.
constexpr std::string_view kToolkitOptionsWithValue[] = {
    "--display", "--class", "--name", "--gtk-module", "--gtk-debug", "--gtk-no-debug", "--gdk-debug", "--gdk-no-debug"};
constexpr std::string_view kAcceptedFlags[] = {"--help",     "-h",           "--version",          "-V",
                                               "--headless", "--automation", "--g-fatal-warnings", "--sync"};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  for (auto known : names)
    if (known == name) return true;
  return false;
}

}  // namespace

std::optional<std::string> refused_argument(const std::vector<std::string>& args, BuildKind build) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") return std::nullopt;
    if (arg.empty() || arg[0] != '-' || arg == "-") continue;
    if (arg == "--automation" && !build.development)
      return std::string(kAutomationRefused) + "Usage: nolu [--headless] [nolu://URL]\n";
    if (listed(kAcceptedFlags, arg)) continue;
    const auto equals = arg.find('=');
    if (listed(kToolkitOptionsWithValue, std::string_view(arg).substr(0, equals))) {
      if (equals == std::string::npos) ++i;  // the value is the next argument
      continue;
    }
    return "nolu: unknown option '" + arg + "'\n" + "Usage: nolu [--headless] [nolu://URL]\n" +
           "Try 'nolu --help' for more information.\n";
  }
  return std::nullopt;
}

std::optional<std::string> informational_answer(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return usage_text();
    if (args[i] == "--version" || args[i] == "-V") return std::string("nolu ") + NOLU_VERSION + "\n";
  }
  return std::nullopt;
}

LaunchOptions parse_launch(int argc, char** argv) {
  LaunchOptions options;
  for (auto& arg : shell::launch_args_as_text(argc, argv)) {
    // The launcher's own option is not part of what a later launch forwards.
    if (!options.args.empty() && arg == "--headless") {
      options.headless = true;
      continue;
    }
    options.args.push_back(std::move(arg));
  }
  return options;
}

GuardSteps real_guard_steps() {
  // Without a private folder for the socket both steps fail, and the launch runs on the fallback.
  auto address = std::make_shared<Result<shell::InstanceAddress>>(shell::instance_address());
  GuardSteps steps;
  steps.bind = [address]() -> Result<shell::InstanceListener> {
    if (!address->ok()) return err(address->error());
    return shell::bind_instance_listener(**address);
  };
  steps.forward = [address](std::string_view message) -> Status {
    if (!address->ok()) return err(address->error());
    return shell::forward_to_instance(**address, message);
  };
  steps.bind_fallback = [] { return shell::bind_fallback_listener(); };
  return steps;
}

std::vector<std::string> forwardable_args(const std::vector<std::string>& args, const std::string& cwd) {
  const std::size_t limit = shell::ConnectionLimits{}.max_bytes;
  std::vector<std::string> kept = args;
  // The longest argument goes first until the message fits; the program path stays.
  while (kept.size() > 1 && shell::serialize_single_instance_payload(kept, cwd).size() > limit) {
    const auto longest = std::max_element(
        kept.begin() + 1, kept.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    log::warn(kAppLogTarget, "an argument of {} bytes does not fit the message to the running instance; dropped",
              longest->size());
    kept.erase(longest);
  }
  return kept;
}

GuardOutcome guard_single_instance(const std::vector<std::string>& args, const std::string& cwd,
                                   const GuardSteps& steps) {
  auto listener = steps.bind();
  if (listener.ok()) return {std::move(listener).value(), 0};

  // Another instance owns the address: hand it this launch and end here.
  if (steps.forward(shell::serialize_single_instance_payload(forwardable_args(args, cwd), cwd)).ok()) return {{}, 0};

  write_stderr_line(std::string(kForwardingFailed));
  auto fallback = steps.bind_fallback();
  if (fallback.ok()) return {std::move(fallback).value(), 0};
  write_stderr_line("Cannot start: no single-instance socket could be bound (" + listener.error() + "; " +
                    fallback.error() + ")");
  return {{}, 1};
}

int run(const LaunchOptions& launch, const ContextBuilder& build_context, const WindowShellMain& window_main,
        const FacilityHook& facility_hook) {
  GuardOutcome guard = guard_single_instance(launch.args, shell::current_dir_as_text());
  if (!guard.listener) return guard.exit_status;

  register_facilities(facility_hook);

  ShellParts parts;
  parts.args = launch.args;
  parts.build = launch.build;
  commands::AppServices services = make_app_services(launch.thumbnail_cache);
  parts.make_router = [services](host::CommandAcl acl) { return make_command_router(services, std::move(acl)); };
  auto listener = std::make_shared<shell::InstanceListener>(std::move(*guard.listener));
  // With a window the user hears why the storage does not open; without one it is logged.
  StartDialog dialog = launch.headless || !window_main ? StartDialog{} : window_start_dialog();
  parts.setup = [listener, services, dialog, build = launch.build](host::AppHandlePtr app) {
    SetupServices setup = default_setup_services(services);
    setup.development_build = build.development;
    setup.start_dialog = dialog;
    return setup_app(std::move(app), std::move(*listener), setup);
  };
  parts.context = create_context(build_context);

  // Whichever way the loop ends, running jobs stop before the process's statics go.
  if (launch.headless || !window_main) {
    if (!launch.headless) log::info(kAppLogTarget, "the window is not built yet: running headless");
    return leave_process(services, run_headless(std::move(parts)));
  }
  return leave_process(services, window_main(std::move(parts)));
}

int app_main(int argc, char** argv, const ContextBuilder& build_context, BuildKind build) {
  // Before anything starts that reads the environment (WebKit starts its inspector from it).
  if (!build.development) shell::drop_web_inspector_variables();
  base::bound_malloc_arenas();
  LaunchOptions launch = parse_launch(argc, argv);
  launch.build = build;
  if (auto refusal = refused_argument(launch.args, build)) {
    std::fwrite(refusal->data(), 1, refusal->size(), stderr);
    return kRefusedArgumentStatus;
  }
  if (auto answer = informational_answer(launch.args)) {
    std::fwrite(answer->data(), 1, answer->size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  WindowShellMain window_main = window_shell_main();
  if (launch.headless || !window_main) {
    if (auto handlers = install_stop_handlers(); !handlers.ok()) {
      write_stderr_line("Cannot start: " + handlers.error());
      return 1;
    }
  }
  return run(launch, build_context, window_main, window_facility_hook());
}

}  // namespace nolu::app
