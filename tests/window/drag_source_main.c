/* A small window that offers files as a real drag (XDND, "text/uri-list"), for the window
 * tests that drop files onto the program the way a file manager does:
 *
 *   nolu-window-drag-source --at X,Y FILE...
 *
 * The window (200x120, titled "nolu drag source") is placed at X,Y of the screen. Once it is
 * shown it prints "ready" on a line; when a drop took the files it prints "dropped" and, when
 * the drag ended without a drop, "cancelled". It runs until it is ended. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GPtrArray* dragged_uris;

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info, guint time,
                             gpointer user_data) {
  (void)widget, (void)context, (void)info, (void)time, (void)user_data;
  gtk_selection_data_set_uris(data, (gchar**)dragged_uris->pdata);
}

static gboolean drag_failed;

static gboolean on_drag_failed(GtkWidget* widget, GdkDragContext* context, GtkDragResult result, gpointer user_data) {
  (void)widget, (void)context, (void)result, (void)user_data;
  drag_failed = TRUE;
  return FALSE;
}

static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  (void)widget, (void)context, (void)user_data;
  puts(drag_failed ? "cancelled" : "dropped");
  fflush(stdout);
  drag_failed = FALSE;
}

static gboolean announce_ready(gpointer user_data) {
  (void)user_data;
  puts("ready");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

static void on_map(GtkWidget* widget, gpointer user_data) {
  (void)widget, (void)user_data;
  /* A moment after mapping, so that the window is placed and drawn before the test presses. */
  g_timeout_add(300, announce_ready, NULL);
}

static gboolean parse_position(const char* text, int* x, int* y) { return sscanf(text, "%d,%d", x, y) == 2; }

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int x = 0, y = 0;
  if (argc < 4 || strcmp(argv[1], "--at") != 0 || !parse_position(argv[2], &x, &y)) {
    fprintf(stderr, "usage: %s --at X,Y FILE...\n", argv[0]);
    return 2;
  }
  dragged_uris = g_ptr_array_new_with_free_func(g_free);
  for (int i = 3; i < argc; ++i) {
    GError* error = NULL;
    gchar* uri = g_filename_to_uri(argv[i], NULL, &error);
    if (!uri) {
      fprintf(stderr, "not an absolute path: %s (%s)\n", argv[i], error->message);
      return 2;
    }
    g_ptr_array_add(dragged_uris, uri);
  }
  g_ptr_array_add(dragged_uris, NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "nolu drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
  gtk_window_move(GTK_WINDOW(window), x, y);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  /* An event box covers the whole window, so a press anywhere in it starts the drag. */
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry uri_list = {"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
  g_signal_connect(window, "map", G_CALLBACK(on_map), NULL);

  gtk_widget_show_all(window);
  gtk_main();
  g_ptr_array_free(dragged_uris, TRUE);
  return 0;
}
