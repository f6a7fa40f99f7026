// The media server of the window (shell/media_server.h), started before the page loads.
#pragma once

#include <memory>

#include "shell/gtk/shell_core.h"
#include "shell/media_server.h"

namespace nolu::shell::gtk {

// Starts the server, records its origin for the content security policy and adds the
// page's script to `manager`. Null (logged) when the server cannot start: media elements
// then use the asset scheme.
std::unique_ptr<MediaServer> start_media_server_for_page(ShellCore& core, WebKitUserContentManager* manager);

}  // namespace nolu::shell::gtk
