// Keeps the window on the page's own origin: a navigation elsewhere (in the window or in
// a frame) is refused, and a link meant for the browser (a new window, or a click with
// Ctrl or Shift) opens with the system's handler when the opener scope admits it. So any
// script that can reach the bridge runs on an origin the shell trusts.
#include "base/log.h"
#include "shell/gtk/shell_core.h"
#include "shell/log_targets.h"
#include "shell/permissions.h"

namespace nolu::shell::gtk {
namespace {

void open_outside(ShellCore& core, const std::string& uri) {
  if (!check_opener_url(uri).ok() || !core.host) return;
  if (auto opened = core.host->open_url(uri); !opened.ok()) log::warn(kNavigationLogTarget, "{}", opened.error());
}

bool stays_inside(ShellCore& core, const std::string& uri) {
  if (uri == "about:blank" || uri.rfind("about:srcdoc", 0) == 0) return true;
  return core.origin_allowed(origin_of_uri(uri));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw_uri ? raw_uri : "";
  const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool browser_click =
      link && (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || browser_click) {
    open_outside(core, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (stays_inside(core, uri)) return FALSE;
  if (link) open_outside(core, uri);
  log::warn(kNavigationLogTarget, "navigation to {} refused", uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document: the channels of the previous one are gone with it.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellCore*>(data)->forget_channels();
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  log::error(kNavigationLogTarget, "the page's process ended ({}); reloading", static_cast<int>(reason));
  webkit_web_view_reload(view);
  return FALSE;
}

}  // namespace

void install_navigation_policy(ShellCore& core) {
  g_signal_connect(core.view, "decide-policy", G_CALLBACK(on_decide_policy), &core);
  g_signal_connect(core.view, "load-changed", G_CALLBACK(on_load_changed), &core);
  g_signal_connect(core.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &core);
}

}  // namespace nolu::shell::gtk
