// The desktop window: GTK 3 + WebKitGTK 4.1 showing the packed page from its fixed
// origin, with the page bridge (commands, events, byte channels, facilities).
//
//   WindowShellOptions options = window_shell_options(launch_args);
//   return run_window_shell(options, context, router, [](host::AppHandlePtr app) { setup(app); });
//
// run_window_shell builds the GTK application from `context` (the configuration, packed
// page and permissions made on the start-up thread) on the calling thread (which becomes the
// GTK thread), creates window "main", calls `setup_step` once on the GTK thread when the
// loop is ready, and runs the loop until the window closes (or SIGINT/SIGTERM). It
// returns the exit status, or the shell's error when the application cannot be built
// (no display to open). `plugin:process|restart` ends the loop and replaces the
// process with a fresh copy of the program (same arguments).
//
// Page calls: a bare name goes to `router` (with the window's label) after the origin
// check; the router answers "Command ... not found" for names it does not know and
// checks the context's permissions for those it does. A "plugin:..." key is checked against the
// window's permission table and answered by the shell's facilities.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/app_handle.h"
#include "host/command_router.h"
#include "shell/generated_context.h"

namespace nolu::shell {
namespace gtk {
class DialogHost;
}

struct WindowShellOptions {
  // The command line, program path first: the launch deep link is read from it and a
  // restart runs it again.
  std::vector<std::string> args;
  // Allow WebKit automation, so that WebKitWebDriver can drive the window (tests).
  bool automation = false;
  // A development build: window "main" may be sent to a loopback front-end, and the web
  // inspector (when the configuration asks for it) opens here or with automation only.
  bool development_build = false;
  // Answers the page's file, folder, save and message dialogs in place of GTK's own, which
  // WebDriver cannot reach. Set only by test programs; the command line never sets it.
  std::shared_ptr<gtk::DialogHost> dialogs;
};

// Options from the command line: "--automation" turns on automation.
WindowShellOptions window_shell_options(const std::vector<std::string>& args);

// Whether window "main" opens the web inspector: when the configuration asks for it
// (`configured`) and only in a development build or under automation. The inspector runs any
// script with the page's rights, so the shipped program never offers it.
bool inspector_enabled(bool configured, const WindowShellOptions& options);

Result<int> run_window_shell(const WindowShellOptions& options, GeneratedContext context, host::Router router,
                             std::function<void(host::AppHandlePtr)> setup_step);

}  // namespace nolu::shell
