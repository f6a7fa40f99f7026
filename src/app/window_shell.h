// The bridge to the window shell: which entry runs the GTK window, and its facility hook.
// Empty functions mean the program has no window shell and runs headless.
#pragma once

#include "app/startup.h"

namespace nolu::app {

WindowShellMain window_shell_main();
FacilityHook window_facility_hook();

}  // namespace nolu::app
