// Starts the loopback media server with the window and tells the packed page where it is:
// a script run before the page's own defines window.__NOLU_MEDIA_BASE__ (the server's
// address with its token), only in the top frame of the packed origin.
#include "shell/gtk/media_server_page.h"

#include "base/log.h"
#include "ipc/json.h"
#include "shell/config.h"
#include "shell/log_targets.h"

namespace nolu::shell::gtk {

std::unique_ptr<MediaServer> start_media_server_for_page(ShellCore& core, WebKitUserContentManager* manager) {
  auto server = MediaServer::start(core.scopes);
  if (!server.ok()) {
    log::error(kMediaServerLogTarget, "{}; media elements fall back to the asset scheme", server.error());
    return nullptr;
  }
  core.media_origin = (*server)->origin();
  const std::string script =
      "Object.defineProperty(window,'__NOLU_MEDIA_BASE__',{value:" + ipc::write_json(ipc::Json((*server)->base_url())) +
      "});";
  const std::string page_pattern = std::string(kPageOrigin) + "/*";
  const char* allow[] = {page_pattern.c_str(), nullptr};
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  return std::move(*server);
}

}  // namespace nolu::shell::gtk
