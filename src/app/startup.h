// Process start-up shared by the window program and the headless run:
//
//   1. the single-instance guard, before anything else (a later launch forwards its
//      arguments and folder to the running instance and exits 0);
//   2. the facilities, in order: opener, deep link, log, updater, process, file system, dialog;
//   3. the command router and the setup step;
//   4. the application context, built on a thread with an 8 MiB stack;
//   5. the window shell (or the headless shell) runs until the application ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/facilities.h"
#include "base/result.h"
#include "host/app_handle.h"
#include "host/command_router.h"
#include "imaging/thumbnail_limits.h"
#include "shell/single_instance.h"

namespace nolu::app {

// What kind of program this is, fixed when it is built (CMake option NOLU_DEVELOPMENT_BUILD).
struct BuildKind {
  // Reads the remote front-end variable (shell/remote_frontend.h), opens the web inspector
  // and keeps WebKit's inspector variables (shell/inspector_environment.h). The shipped
  // program is not one: another local user could serve a page on the loopback port the
  // variable names, or open the inspector on the port WebKit listens on, and reach every
  // command.
  bool development = false;
};

struct LaunchOptions {
  bool headless = false;
  BuildKind build;                // set by the program's main, never by the command line
  std::vector<std::string> args;  // the command line as texts, program path first, without "--headless"
  // Set only by a test host's main (small limits make a long list outlive its thumbnails).
  imaging::ThumbnailCacheLimits thumbnail_cache;
};

// Reads the command line: "--headless" runs the start-up without a window and is left out
// of the arguments a later launch forwards.
LaunchOptions parse_launch(int argc, char** argv);

// "--help" and "--version" are answered by this launch itself: the text for standard
// output, or nothing when the command line asks for neither. They are looked at before the
// single-instance guard, so they never reach (or start) a running instance.
std::optional<std::string> informational_answer(const std::vector<std::string>& args);

// An option the program does not know is refused before the single-instance guard, so a
// mistyped option never reaches a running instance as an accepted launch: the text for
// standard error (the option and a short usage; the launch ends with exit status 2), or
// nothing when every argument is accepted. Accepted: --help/-h, --version/-V, --headless
// (already taken out by parse_launch), --automation in a development build only (WebKit's
// automation and inspector server listen on TCP, which any local user can reach; the
// shipped program refuses it with kAutomationRefused), GTK's and GDK's own options
// ("--display=:1" or "--display :1"), any argument not starting with "-" (the nolu:// link),
// and everything after "--".
std::optional<std::string> refused_argument(const std::vector<std::string>& args, BuildKind build = {});
inline constexpr std::string_view kAutomationRefused = "nolu: --automation is accepted only by development builds\n";
inline constexpr int kRefusedArgumentStatus = 2;

inline constexpr std::string_view kForwardingFailed =
    "Another instance may be running, but argument forwarding failed. Continue launching.";

// The outcome of the guard: the listener of a first instance, or the exit status of a
// launch that ends here (0 after forwarding, 1 when no socket could be bound at all).
struct GuardOutcome {
  std::optional<shell::InstanceListener> listener;
  int exit_status = 0;
};
// The socket operations of the guard, behind a seam for fault tests.
struct GuardSteps {
  std::function<Result<shell::InstanceListener>()> bind;
  std::function<Status(std::string_view message)> forward;
  std::function<Result<shell::InstanceListener>()> bind_fallback;
};
GuardSteps real_guard_steps();

// The guard, before anything else runs. Writes to standard error when forwarding fails
// and, when no socket can be bound at all, one more line naming the reasons.
// The arguments a later launch hands the running instance (program path first, from `cwd`):
// while the message would pass the instance's limit (64 KiB; a longer deep link), the longest
// argument is dropped with a Warn line, so that the rest still reach the running instance and
// no second instance starts on the same storage.
std::vector<std::string> forwardable_args(const std::vector<std::string>& args, const std::string& cwd);
GuardOutcome guard_single_instance(const std::vector<std::string>& args, const std::string& cwd,
                                   const GuardSteps& steps = real_guard_steps());

// What a window shell gets from start-up.
struct ShellParts {
  AppContext context;
  std::vector<std::string> args;  // the launch's command line, program path first
  BuildKind build;
  // The command table, checking the window's permission table for known names.
  std::function<host::Router(host::CommandAcl)> make_router;
  // The setup step: call once on the event-loop thread after window "main" exists and
  // before any command is served. Always succeeds (its failures end the process).
  std::function<Status(host::AppHandlePtr)> setup;
};

// The window shell's entry: runs the event loop until the application ends and returns the
// exit status. Set by the window shell; empty when the program has no window shell.
using WindowShellMain = std::function<int(ShellParts parts)>;

// Runs the whole start-up. `window_main` is used unless `--headless` is given or it is empty.
// `build_context` makes the packaged context (shell::generated_context in the programs).
int run(const LaunchOptions& launch, const ContextBuilder& build_context, const WindowShellMain& window_main,
        const FacilityHook& facility_hook = {});

// The process entry: returns the exit status. Outside a development build it first removes
// WebKit's inspector variables from the environment (shell/inspector_environment.h).
int app_main(int argc, char** argv, const ContextBuilder& build_context, BuildKind build = {});

}  // namespace nolu::app
