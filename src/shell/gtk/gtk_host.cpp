// The window's side of the facilities: native file and message dialogs, the system's
// handlers for URLs and folders, and the restart.
#include <gio/gio.h>

#include <algorithm>
#include <filesystem>

#include "base/log.h"
#include "base/log_escape.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/shell_core.h"
#include "shell/log_targets.h"

namespace nolu::shell::gtk {
namespace {

// GTK's patterns are case-sensitive and media files come in every case ("clip.Jpeg"), so
// each letter of an extension becomes a bracket of both cases: "*.[jJ][pP][gG]".
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.empty() ? nullptr : filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      if (ext == "*") {
        gtk_file_filter_add_pattern(f, "*");
        continue;
      }
      // Only letters and digits: a page's text must not become a pattern of its own.
      if (ext.empty() || !std::all_of(ext.begin(), ext.end(), [](char c) { return g_ascii_isalnum(c); })) continue;
      gtk_file_filter_add_pattern(f, any_case_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
  }
}

void set_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (saving) {
    std::filesystem::path p(path);
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// A dialog answers from inside the key press or click that answered it (Return in the file
// chooser, a button): GTK is still handing that event up the dialog's widgets. Destroying the
// dialog there unrealizes them under the event ("gtk_widget_event: assertion
// 'WIDGET_REALIZED_FOR_EVENT' failed", then the file chooser's model torn down while in use),
// so the dialog is only hidden then, and released once the event is over.
void release_after_event(gpointer dialog) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer object) -> gboolean {
        if (GTK_IS_WIDGET(object)) gtk_widget_destroy(GTK_WIDGET(object));
        return G_SOURCE_REMOVE;
      },
      dialog, g_object_unref);
}

// GTK's own file chooser (shown when no portal answers) hides its location field when Return
// in it opens a folder, but leaves the window's focus on the hidden field until the folder has
// loaded and it moves the focus to the file list: the Return key's release then reaches an
// unrealized widget ("gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT' failed"). Such a
// key skips the hidden field: a press still works the window's accelerators, mnemonics and
// bindings (Escape closes), a release stops at the window. The focus itself is left alone,
// so the chooser still moves it to the file list.
bool focus_is_hidden(GtkWidget* window) {
  for (GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(window)); f && f != window; f = gtk_widget_get_parent(f))
    if (!gtk_widget_get_realized(f)) return true;
  return false;
}

gboolean key_past_hidden_focus(GtkWidget* window, GdkEventKey* event, gpointer) {
  if (!focus_is_hidden(window)) return FALSE;
  if (event->type == GDK_KEY_PRESS && !gtk_window_activate_key(GTK_WINDOW(window), event))
    gtk_bindings_activate_event(G_OBJECT(window), event);
  return TRUE;
}

// Shows a file dialog; GTK's own chooser window, when that is what opens, gets the key guard
// (once: the chooser window is made with its dialog, before it shows).
void show_file_dialog(GtkFileChooserNative* dialog) {
  static const char* const kGuarded = "nolu-key-focus-guard";
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(it->data) || g_object_get_data(G_OBJECT(it->data), kGuarded)) continue;
    g_object_set_data(G_OBJECT(it->data), kGuarded, GINT_TO_POINTER(1));
    g_signal_connect(it->data, "key-press-event", G_CALLBACK(key_past_hidden_focus), nullptr);
    g_signal_connect(it->data, "key-release-event", G_CALLBACK(key_past_hidden_focus), nullptr);
  }
  g_list_free(windows);
}

// What a file dialog's answer needs: the dialog itself (its creation reference, given up
// after the user answered) and the receiver of the answer.
template <class Done>
struct FileDialogState {
  ObjectRef<GtkFileChooserNative> dialog;
  Done done;
};

std::vector<std::string> chosen_filenames(GtkFileChooser* chooser) {
  std::vector<std::string> names;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = files; it; it = it->next) names.emplace_back(static_cast<char*>(it->data));
  g_slist_free_full(files, g_free);
  return names;
}

class GtkFacilityHost final : public FacilityHost {
 public:
  explicit GtkFacilityHost(ShellCore& core) : core_(core) {}

  void open_dialog(const OpenDialogRequest& request, std::function<void(std::vector<std::string>)> done) override {
    if (auto& scripted = core_.options.dialogs) return scripted->open_dialog(request, std::move(done));
    auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                                               parent(), action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!request.directory) add_filters(chooser, request.filters);
    set_default_path(chooser, request.default_path, false);
    using State = FileDialogState<std::function<void(std::vector<std::string>)>>;
    auto* state = new State{ObjectRef<GtkFileChooserNative>::adopt(dialog), std::move(done)};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* s = static_cast<State*>(data);
          std::vector<std::string> picked;
          if (response == GTK_RESPONSE_ACCEPT) picked = chosen_filenames(GTK_FILE_CHOOSER(d));
          auto done = std::move(s->done);
          release_after_event(g_object_ref(s->dialog.get()));
          s->dialog.reset();  // the idle release keeps it; `s` may end with this handler's closure
          done(std::move(picked));
        }),
        state, [](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags(0));
    show_file_dialog(dialog);
  }

  void save_dialog(const SaveDialogRequest& request, std::function<void(std::optional<std::string>)> done) override {
    if (auto& scripted = core_.options.dialogs) return scripted->save_dialog(request, std::move(done));
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), parent(),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, request.filters);
    set_default_path(chooser, request.default_path, true);
    using State = FileDialogState<std::function<void(std::optional<std::string>)>>;
    auto* state = new State{ObjectRef<GtkFileChooserNative>::adopt(dialog), std::move(done)};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* s = static_cast<State*>(data);
          std::optional<std::string> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) chosen = take_string(name);
          }
          auto done = std::move(s->done);
          release_after_event(g_object_ref(s->dialog.get()));
          s->dialog.reset();  // the idle release keeps it; `s` may end with this handler's closure
          done(std::move(chosen));
        }),
        state, [](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags(0));
    show_file_dialog(dialog);
  }

  void message_dialog(const MessageDialogRequest& request, std::function<void(bool)> done) override {
    if (auto& scripted = core_.options.dialogs) return scripted->message_dialog(request, std::move(done));
    GtkMessageType type = request.kind == "error"     ? GTK_MESSAGE_ERROR
                          : request.kind == "warning" ? GTK_MESSAGE_WARNING
                          : request.confirm           ? GTK_MESSAGE_QUESTION
                                                      : GTK_MESSAGE_INFO;
    GtkWidget* dialog =
        gtk_message_dialog_new(parent(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               GTK_BUTTONS_NONE, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    if (request.confirm)
      gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.empty() ? "_Cancel" : request.cancel_label.c_str(),
                            GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.empty() ? "_OK" : request.ok_label.c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // A toplevel: GTK owns it until it is destroyed.
    using Done = std::function<void(bool)>;
    auto* state = new Done(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto done = std::move(*static_cast<Done*>(data));
          gtk_widget_hide(GTK_WIDGET(d));
          release_after_event(g_object_ref(d));
          done(response == GTK_RESPONSE_OK);
        }),
        state, [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
  }

  Status open_url(const std::string& url) override {
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
      return err(std::string("failed to open url ") + url + ": " + (error ? error->message : "unknown error"));
    return {};
  }

  // The file manager's D-Bus interface selects the items; without one, the folder opens.
  Status reveal(const std::vector<std::string>& paths) override {
    g_auto(GVariantBuilder) uris = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("as"));
    for (const auto& path : paths) {
      g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      if (uri) g_variant_builder_add(&uris, "s", uri);
    }
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return open_parent(paths.front());
    auto* first = new std::string(paths.front());
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::string> path(static_cast<std::string*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (answer) return;
          if (auto opened = open_parent(*path); !opened.ok())
            log::warn(kFacilityLogTarget, "cannot reveal {}: {}", log::escaped(*path), log::escaped(opened.error()));
        },
        first);
    return {};
  }

  void restart() override {
    core_.post([&core = core_] {
      core.restart_requested = true;
      if (core.window) gtk_widget_destroy(core.window);
    });
  }

 private:
  static Status open_parent(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    g_autofree char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri) return err("cannot open folder " + folder);
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error))
      return err("cannot open folder " + folder + ": " + (error ? error->message : "unknown error"));
    return {};
  }

  GtkWindow* parent() const { return core_.window ? GTK_WINDOW(core_.window) : nullptr; }

  ShellCore& core_;
};

}  // namespace

std::unique_ptr<FacilityHost> make_gtk_facility_host(ShellCore& core) {
  return std::make_unique<GtkFacilityHost>(core);
}

}  // namespace nolu::shell::gtk
