// Files dragged onto the window reach the page as the shell's events, not as the web
// view's own drops: "nolu://drag-enter" {paths, position}, "nolu://drag-over" {position},
// "nolu://drag-drop" {paths, position} and "nolu://drag-leave" {}. Dropped files and
// folders join the file-system and asset scopes.
#include "shell/gtk/drag_drop.h"

#include <nlohmann/json.hpp>

#include "ipc/json.h"
#include "shell/gtk/shell_core.h"

namespace nolu::shell::gtk {
namespace {

// Where the current drag stands. The paths arrive in a later signal than the motion or drop that
// asks for them, so the flags record what on_data has to finish.
struct DragState {
  ShellCore* core = nullptr;
  bool inside = false;
  bool enter_pending = false;
  bool dropping = false;
  bool leave_pending = false;
  DragPosition at;
  std::vector<std::string> paths;
};

// One state serves all handlers, which are connected without user data. It is unguarded, so only
// the GTK thread may use it.
DragState& state() {
  static DragState s;
  return s;
}

nlohmann::json position_json(DragPosition at) { return {{"x", at.x}, {"y", at.y}}; }

// Dropped names need not be UTF-8; the ipc writer keeps the payload readable JSON.
void send(host::AppHandle& app, const char* name, const nlohmann::json& payload) {
  app.emit(name, ipc::write_json(payload));
}

void send_paths(host::AppHandle& app, const char* name, const std::vector<std::string>& paths, DragPosition at) {
  send(app, name, {{"paths", paths_for_page(paths)}, {"position", position_json(at)}});
}

void send_if_ready(const DragState& s, const char* name, const nlohmann::json& payload) {
  if (s.core && s.core->app) send(*s.core->app, name, payload);
}

// Ends the drag but keeps `core`, which later drags still need.
void reset(DragState& s) {
  s.inside = s.enter_pending = s.dropping = s.leave_pending = false;
  s.paths.clear();
}

// Only asks for the data; GTK delivers it through "drag-data-received", which ends in on_data.
void request_uris(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  auto& s = state();
  s.at = {x, y};
  // A motion after a leave means the drag is still here, so the waiting leave is cancelled.
  s.leave_pending = false;
  // The first motion asks for the paths and on_data announces the enter. Until then no drag-over
  // is sent, so the page sees the enter first.
  if (!s.inside) {
    s.inside = true;
    s.enter_pending = true;
    request_uris(widget, context, time);
  } else if (!s.enter_pending) {
    send_if_ready(s, "nolu://drag-over", {{"position", position_json(s.at)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK sends a leave right before every drop; the leave is only real when no drop follows.
void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
  auto& s = state();
  s.leave_pending = true;
  // The decision waits for the main loop to be idle, by which time a drop that follows at once has
  // cleared `leave_pending`.
  g_idle_add(
      +[](gpointer) -> gboolean {
        auto& st = state();
        if (st.leave_pending && !st.dropping) {
          send_if_ready(st, "nolu://drag-leave", nlohmann::json::object());
          reset(st);
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  auto& s = state();
  s.at = {x, y};
  s.dropping = true;
  s.leave_pending = false;
  // The paths are asked for afresh; on_data delivers the drop and finishes it with GTK.
  request_uris(widget, context, time);
  return TRUE;
}

// Serves the requests of both on_motion and on_drop. If the drop comes before the enter's data,
// one delivery sends the enter and then the drop.
void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto& s = state();
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  std::vector<std::string> paths = dragged_paths(uris);
  if (s.enter_pending) {
    s.enter_pending = false;
    s.paths = paths;
    if (s.core && s.core->app) send_paths(*s.core->app, "nolu://drag-enter", paths, s.at);
  }
  if (s.dropping) {
    // A drop whose own list is empty falls back to the paths announced at the enter.
    if (paths.empty()) paths = s.paths;
    if (s.core && s.core->app) deliver_drop(*s.core->app, *s.core->scopes, paths, s.at);
    // The drag counts as failed when no path was usable. The FALSE tells the source not to delete
    // its data, since the drop is a copy.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    reset(s);
  }
}

}  // namespace

std::vector<std::string> dragged_paths(char** uris) {
  std::vector<std::string> paths;
  for (char** it = uris; it && *it; ++it) {
    g_autofree char* path = g_filename_from_uri(*it, nullptr, nullptr);
    if (path) paths.emplace_back(path);
  }
  return paths_from_outside(std::move(paths));
}

void deliver_drop(host::AppHandle& app, WindowScopes& scopes, const std::vector<std::string>& paths,
                  DragPosition position) {
  // The scopes grow before the event goes out, so the page may use the paths as soon as it hears
  // of them.
  for (const auto& path : paths) scopes.add_dropped(path);
  send_paths(app, "nolu://drag-drop", paths, position);
}

void install_drag_and_drop(ShellCore& core) {
  // Kept as a plain pointer, so the core must outlive the handlers; its view must already exist
  // here.
  state().core = &core;
  GtkWidget* view = GTK_WIDGET(core.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace nolu::shell::gtk
