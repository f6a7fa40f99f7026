// The window's message at start-up, before the page can show anything: the storage did not
// open (a damaged, locked or full database) and the user must hear why, or choose between
// trying again and quitting.
//
// Threads: GTK thread only (the setup step runs there); it runs the dialog's own loop and
// returns when the user has answered, or when a stop signal (SIGINT, SIGTERM) arrives: the
// dialog's loop would otherwise keep the process alive past the window's own handling of
// the signal.
#pragma once

#include <string>

namespace nolu::shell::gtk {

// The buttons' words (GTK mnemonics).
struct StartDialogLabels {
  std::string quit = "_Quit";
  std::string retry = "_Try again";
  std::string ok = "_OK";
};

// Shows a modal message dialog titled `title` with `text`: with `offer_retry` the buttons
// "Try again" and "Quit" (true for "Try again"), else one "OK" (true). A stop signal closes
// it as "Quit" does (false).
bool run_start_dialog(const std::string& title, const std::string& text, bool offer_retry, bool is_error,
                      const StartDialogLabels& labels = {});

}  // namespace nolu::shell::gtk
