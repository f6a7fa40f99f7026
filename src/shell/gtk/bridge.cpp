// The page bridge: a script message handler with reply ("nolu") receives each call as
// {cmd, args: JSON text} (or {cmd, raw: base64}) and answers it once with the text
// {"ok":true,"value":...} or {"ok":false,"error":"..."}. A script injected before any of
// the page's own gives the page window.__NOLU_IPC__ and the sinks that events and channel
// blocks are delivered to.
//
// Every answer, a failure as much as a value, travels to the page as the reply's error text,
// which the injected script turns back into the answer: a reply's value would have to be a
// script value made in the context WebKit made the call's message in, which a call that
// waits (a file dialog left open) cannot keep without WebKit tearing it down under us or one
// staying per quiet spell, while a text needs no context (make_reply says more).
#include "shell/gtk/bridge.h"

#include <jsc/jsc.h>

#include "base/log.h"
#include "ipc/json.h"
#include "shell/base64.h"
#include "shell/gtk/channels.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/shell_core.h"
#include "shell/log_targets.h"
#include "shell/permissions.h"

namespace nolu::shell::gtk {
namespace {

constexpr const char* kHandlerName = "nolu";

constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__NOLU_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.nolu;
  if (!handler) return;
  var eventSinks = [];
  var channelSinks = [];
  function each(list, args) {
    for (var i = 0; i < list.length; i++) {
      try { list[i].apply(null, args); } catch (e) { console.error(e); }
    }
  }
  // The shell's answers come as the reply's error text (see make_reply): such a rejection
  // resolves with the answer; any other (WebKit's own) stays a rejection.
  function answerOf(failure) {
    var text = failure && failure.message;
    if (typeof text === 'string' && text.lastIndexOf('{"ok":', 0) === 0) return text;
    throw failure;
  }
  function decode(base64) {
    var text = atob(base64);
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  }
  Object.defineProperty(window, '__NOLU_SHELL__', { value: true });
  Object.defineProperty(window, '__NOLU_IPC__', { value: Object.freeze({
    post: function (message) { return handler.postMessage(message).then(undefined, answerOf); },
    onEvent: function (sink) { eventSinks.push(sink); },
    onChannel: function (sink) { channelSinks.push(sink); },
    event: function (name, payload) { each(eventSinks, [name, payload]); },
    channel: function (id, base64) { each(channelSinks, [id, decode(base64)]); }
  }) });
})();)JS";

std::string ok_answer(const std::string& value_json) { return "{\"ok\":true,\"value\":" + value_json + "}"; }

// Error texts name paths, which need not be UTF-8; the ipc writer keeps the answer readable.
std::string error_answer(const std::string& text) { return "{\"ok\":false,\"error\":" + ipc::write_json(text) + "}"; }

// Answers the page on the GTK thread, whatever thread the answer comes from. The reply is kept
// by the core's pending replies, so it is made, used and released on the GTK thread only;
// what travels with the command is the call's number.
//
// The answer goes back as the reply's error text, which the bridge script resolves the call
// with. A reply's value would have to be a script value made in the script context WebKit
// made the call's message in: an answer made in any other context (another script machine in
// this process) corrupts the process's memory, and keeping WebKit's context for a call that
// waits (a file dialog left open) either tears its machine down in our release, after WebKit
// let it go ten seconds into a quiet spell, or keeps a machine (some 700 kB) for every quiet
// spell. A text needs no context.
host::Reply make_reply(ShellCore& core, WebKitScriptMessageReply* reply, std::string cmd) {
  auto pending = std::shared_ptr<WebKitScriptMessageReply>(
      webkit_script_message_reply_ref(reply),
      [](WebKitScriptMessageReply* r) { webkit_script_message_reply_unref(r); });
  return core.replies->keep(
      [pending = std::move(pending)](const Result<std::string>& outcome) {
        std::string text = outcome.ok() ? ok_answer(*outcome) : error_answer(outcome.error());
        webkit_script_message_reply_return_error_message(pending.get(), text.c_str());
      },
      std::move(cmd));
}

std::string property_string(JSCValue* object, const char* name) {
  if (!jsc_value_object_has_property(object, name)) return {};
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  if (!jsc_value_is_string(value)) return {};
  return take_string(jsc_value_to_string(value));
}

void dispatch(const std::shared_ptr<ShellCore>& core, const std::string& cmd, const std::string& args_text,
              const std::string& raw, const host::Reply& reply) {
  std::string origin =
      core->view ? origin_of_uri(webkit_web_view_get_uri(core->view) ? webkit_web_view_get_uri(core->view) : "")
                 : std::string();
  if (!core->origin_allowed(origin)) {
    log::warn(kBridgeLogTarget, "refused {} from origin {}", cmd, origin);
    return reply(err(origin_not_allowed_text(cmd, origin)));
  }

  host::Invocation call;
  call.name = cmd;
  call.window_label = std::string(kMainWindow);
  if (!raw.empty()) {
    auto bytes = base64_decode(raw);
    if (!bytes) return reply(err("invalid raw payload for command " + cmd));
    call.payload = std::move(*bytes);
  } else {
    auto args = read_call_arguments(args_text);
    if (!args.ok()) return reply(err(args.error()));
    for (std::uint32_t id : channel_ids_in(*args)) core->open_channel(id);
    call.payload = std::move(*args);
  }

  if (is_facility_key(cmd)) {
    if (!window_may_call(kMainWindow, cmd)) return reply(err(command_not_allowed_text(cmd)));
    static const nlohmann::json kEmpty = nlohmann::json::object();
    const nlohmann::json& args =
        std::holds_alternative<nlohmann::json>(call.payload) ? std::get<nlohmann::json>(call.payload) : kEmpty;
    if (!core->facilities || !core->facilities->call(cmd, args, reply)) reply(err(command_not_found_text(cmd)));
    return;
  }
  if (!core->router) return reply(err(command_not_found_text(cmd)));
  core->router(core->app, std::move(call), reply);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto core = static_cast<ShellCore*>(data)->shared_from_this();
  std::string cmd = jsc_value_is_object(value) ? property_string(value, "cmd") : std::string();
  host::Reply answer = make_reply(*core, reply, cmd);
  if (cmd.empty()) {
    answer(err("invalid message: a command name is required"));
    return TRUE;
  }
  try {
    dispatch(core, cmd, property_string(value, "args"), property_string(value, "raw"), answer);
  } catch (const std::exception& e) {
    log::error(kBridgeLogTarget, "command {} failed in the bridge: {}", cmd, e.what());
    answer(err(std::string("command failed: ") + e.what()));
  }
  return TRUE;
}

}  // namespace

Result<nlohmann::json> read_call_arguments(std::string_view text) {
  auto args = ipc::parse_command_args(text.empty() ? std::string_view("{}") : text);
  if (!args.ok()) return err("invalid JSON arguments: " + args.error());
  return std::move(*args);
}

void install_bridge(ShellCore& core, WebKitUserContentManager* manager) {
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  g_signal_connect(manager, "script-message-with-reply-received::nolu", G_CALLBACK(on_message), &core);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
}

}  // namespace nolu::shell::gtk
