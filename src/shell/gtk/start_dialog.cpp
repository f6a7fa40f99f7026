/*
 * Shows a modal message in a nested loop and reduces a click, a closed dialog or a stop signal to
 * one bool. The signal watches point at a StopWatch on the stack, so they are added just before
 * the loop and removed right after it.
 */
#include "shell/gtk/start_dialog.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "base/log.h"
#include "shell/log_targets.h"

namespace nolu::shell::gtk {
namespace {

// gtk_dialog_run turns a loop of its own; the window's stop-signal watch quits only the
// main loop, so the dialog listens too and answers for the user.
struct StopWatch {
  GtkDialog* dialog = nullptr;
  bool stopped = false;
};

gboolean on_stop_signal(gpointer data) {
  auto* watch = static_cast<StopWatch*>(data);
  if (!watch->stopped)
    log::info(kStartDialogLogTarget, "stop signal received while the start dialog is up: closing it");
  // Set before the response is sent; it also keeps repeated signals from logging again.
  watch->stopped = true;
  gtk_dialog_response(watch->dialog, GTK_RESPONSE_CANCEL);
  // The source must stay installed, since run_start_dialog removes it by its id.
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool run_start_dialog(const std::string& title, const std::string& text, bool offer_retry, bool is_error,
                      const StartDialogLabels& labels) {
  // The "%s" keeps percent signs in `text` from being read as format directives.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, is_error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (offer_retry) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), labels.quit.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), labels.retry.c_str(), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), labels.ok.c_str(), GTK_RESPONSE_OK);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  StopWatch watch{GTK_DIALOG(dialog)};
  const guint on_int = g_unix_signal_add(SIGINT, on_stop_signal, &watch);
  const guint on_term = g_unix_signal_add(SIGTERM, on_stop_signal, &watch);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  g_source_remove(on_int);
  g_source_remove(on_term);
  gtk_widget_destroy(dialog);
  // Closing the dialog without a button gives another response, hence false. A stop signal wins
  // even over an OK.
  return response == GTK_RESPONSE_OK && !watch.stopped;
}

}  // namespace nolu::shell::gtk
