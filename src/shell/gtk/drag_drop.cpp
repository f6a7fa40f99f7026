// Files dragged onto the window reach the page as the shell's events, not as the web
// view's own drops: "nolu://drag-enter" {paths, position}, "nolu://drag-over" {position},
// "nolu://drag-drop" {paths, position} and "nolu://drag-leave" {}. Dropped files and
// folders join the file-system and asset scopes.
#include <nlohmann/json.hpp>

#include "shell/gtk/shell_core.h"

namespace nolu::shell::gtk {
namespace {

struct DragState {
  ShellCore* core = nullptr;
  bool inside = false;
  bool enter_pending = false;
  bool dropping = false;
  bool leave_pending = false;
  int x = 0;
  int y = 0;
  nlohmann::json paths = nlohmann::json::array();
};

DragState& state() {
  static DragState s;
  return s;
}

nlohmann::json position(const DragState& s) { return {{"x", s.x}, {"y", s.y}}; }

void send(const DragState& s, const char* name, nlohmann::json payload) {
  if (s.core && s.core->app) s.core->app->emit(name, payload.dump());
}

void reset(DragState& s) {
  s.inside = s.enter_pending = s.dropping = s.leave_pending = false;
  s.paths = nlohmann::json::array();
}

void request_uris(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  auto& s = state();
  s.x = x;
  s.y = y;
  s.leave_pending = false;
  if (!s.inside) {
    s.inside = true;
    s.enter_pending = true;
    request_uris(widget, context, time);
  } else if (!s.enter_pending) {
    send(s, "nolu://drag-over", {{"position", position(s)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK sends a leave right before every drop; the leave is only real when no drop follows.
void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
  auto& s = state();
  s.leave_pending = true;
  g_idle_add(
      +[](gpointer) -> gboolean {
        auto& st = state();
        if (st.leave_pending && !st.dropping) {
          send(st, "nolu://drag-leave", nlohmann::json::object());
          reset(st);
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  auto& s = state();
  s.x = x;
  s.y = y;
  s.dropping = true;
  s.leave_pending = false;
  request_uris(widget, context, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto& s = state();
  nlohmann::json paths = nlohmann::json::array();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** it = uris; *it; ++it) {
      if (gchar* path = g_filename_from_uri(*it, nullptr, nullptr)) {
        paths.push_back(std::string(path));
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  if (s.enter_pending) {
    s.enter_pending = false;
    s.paths = paths;
    send(s, "nolu://drag-enter", {{"paths", paths}, {"position", position(s)}});
  }
  if (s.dropping) {
    if (paths.empty()) paths = s.paths;
    for (const auto& p : paths) s.core->scopes->add_dropped(p.get<std::string>());
    send(s, "nolu://drag-drop", {{"paths", paths}, {"position", position(s)}});
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    reset(s);
  }
}

}  // namespace

void install_drag_and_drop(ShellCore& core) {
  state().core = &core;
  GtkWidget* view = GTK_WIDGET(core.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace nolu::shell::gtk
