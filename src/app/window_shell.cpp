#include "app/window_shell.h"

namespace nolu::app {

WindowShellMain window_shell_main() { return {}; }
FacilityHook window_facility_hook() { return {}; }

}  // namespace nolu::app
