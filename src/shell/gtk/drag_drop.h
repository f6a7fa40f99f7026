// What a drag over the window tells the page, apart from GTK's signals so that it can be
// checked without a display. GTK thread only.
#pragma once

#include <string>
#include <vector>

#include "host/app_handle.h"
#include "shell/permissions_scope.h"

namespace nolu::shell::gtk {

struct DragPosition {
  int x = 0;
  int y = 0;
};

// The local paths of a drag's "text/uri-list" (GTK's form of it): URIs that do not name a
// local file, or whose path cannot be used (see paths_from_outside), are left out.
std::vector<std::string> dragged_paths(char** uris);

// A drop: every path joins both scopes (a folder with everything under it), then the page
// gets "nolu://drag-drop" {paths, position}.
void deliver_drop(host::AppHandle& app, WindowScopes& scopes, const std::vector<std::string>& paths,
                  DragPosition position);

}  // namespace nolu::shell::gtk
