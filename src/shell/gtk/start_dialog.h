// The window's message at start-up, before the page can show anything: the storage did not
// open (a damaged, locked or full database) and the user must hear why, or choose between
// trying again and quitting.
//
// Threads: GTK thread only (the setup step runs there); it runs the dialog's own loop and
// returns when the user has answered.
#pragma once

#include <string>

namespace nolu::shell::gtk {

// Shows a modal message dialog titled `title` with `text`: with `offer_retry` the buttons
// "Try again" and "Quit" (true for "Try again"), else one "OK" (true).
bool run_start_dialog(const std::string& title, const std::string& text, bool offer_retry, bool is_error);

}  // namespace nolu::shell::gtk
