// What the window shell's parts share: the window and its web view, the scopes and
// facilities, the router, and the queue that carries work to the GTK thread.
//
// Threads: the widget pointers and the facilities are touched on the GTK thread only.
// post(), the origins and the channel set may be used from any thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/app_handle.h"
#include "host/command_router.h"
#include "shell/generated_context.h"
#include "shell/gtk/facilities.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/pending_replies.h"
#include "shell/gtk/window_shell.h"
#include "shell/origin.h"  // origin_of_uri: the origins compared by origin_allowed
#include "shell/permissions_scope.h"

namespace nolu::shell::gtk {

class ShellCore : public std::enable_shared_from_this<ShellCore> {
 public:
  explicit ShellCore(WindowShellOptions options) : options(std::move(options)) {}

  // GTK thread only.
  WindowShellOptions options;
  GeneratedContext generated;           // the packed configuration, assets and permissions
  GtkWidget* window = nullptr;          // owned by GTK (a toplevel)
  WebKitWebView* view = nullptr;        // owned by the window
  ObjectRef<WebKitWebContext> context;  // released at the end of the run
  std::shared_ptr<WindowScopes> scopes = std::make_shared<WindowScopes>();
  std::unique_ptr<FacilityHost> host;
  std::unique_ptr<Facilities> facilities;
  host::Router router;
  host::AppHandlePtr app;
  // The page's calls waiting for their answer (see pending_replies.h); made by
  // run_window_shell, cleared on this thread when the loop ends.
  std::unique_ptr<PendingReplies> replies;
  std::string media_origin;  // the loopback media server's, empty when it did not start
  bool restart_requested = false;
  bool automation_view_taken = false;

  // Runs `task` on the GTK thread; tasks run in the order they were posted. After the
  // loop has ended nothing runs.
  void post(std::function<void()> task);
  void close();

  // Runs a script in the page (GTK thread). Does nothing without a page.
  void run_script(const std::string& script);

  // Origins whose pages may call commands: the packed page's, plus the loopback
  // development origin once the window was sent there. Origins are compared as
  // origin_of_uri writes them.
  void allow_origin(std::string origin);
  bool origin_allowed(const std::string& origin) const;

  // Channels named in the arguments of the current page's calls.
  void open_channel(std::uint32_t id);
  bool channel_open(std::uint32_t id) const;
  void forget_channels();

 private:
  static gboolean drain(gpointer data);

  // mutex_ guards every member below it; the tasks themselves run on the GTK thread
  // without it.
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool drain_scheduled_ = false;
  bool closed_ = false;
  std::set<std::string> extra_origins_;
  std::set<std::uint32_t> channels_;
};

// Parts installed by run_window_shell (each in its own file).
void install_schemes(ShellCore& core);
void install_bridge(ShellCore& core, WebKitUserContentManager* manager);
void install_navigation_policy(ShellCore& core);
void install_drag_and_drop(ShellCore& core);
std::unique_ptr<FacilityHost> make_gtk_facility_host(ShellCore& core);
host::AppHandlePtr make_gtk_app_handle(const std::shared_ptr<ShellCore>& core);

}  // namespace nolu::shell::gtk
