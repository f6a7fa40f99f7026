// The bridge to the window shell: which entry runs the GTK window, and its facility hook.
// Empty functions mean the program has no window shell and runs headless.
#pragma once

#include <memory>

#include "app/startup.h"
#include "app/storage_startup.h"

namespace nolu::shell::gtk {
class DialogHost;
}

namespace nolu::app {

// `dialogs`, when given, answers the page's dialogs in place of GTK's own (test programs
// that drive the window through WebDriver; the program passes none).
WindowShellMain window_shell_main(std::shared_ptr<shell::gtk::DialogHost> dialogs = nullptr);
FacilityHook window_facility_hook();
// The window's start-up message dialog (shell/gtk/start_dialog.h).
StartDialog window_start_dialog();

}  // namespace nolu::app
