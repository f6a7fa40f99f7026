// A stand-in program for the window tests: the real window shell with a small command
// table of its own, so the bridge can be driven before (and apart from) the program's
// commands. Commands:
//   check_hardware_acceleration  -> a fixed answer
//   emit_test_event {name, payload}      -> sends the event, answers null
//   send_test_block {channel, text}      -> sends the text's bytes through the channel
// Every other name: "Command <name> not found".
#include <cstdio>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "shell/gtk/channels.h"
#include "shell/gtk/window_shell.h"
#include "shell/permissions.h"

namespace {

using nlohmann::json;
using nolu::err;

void route(const nolu::host::AppHandlePtr& app, nolu::host::Invocation call, const nolu::host::Reply& reply) {
  const json args = std::holds_alternative<json>(call.payload) ? std::get<json>(call.payload) : json::object();
  if (call.name == "check_hardware_acceleration") {
    reply(json{{"h264_hardware", false}, {"hevc_hardware", false}, {"prores_hardware", false}}.dump());
  } else if (call.name == "emit_test_event") {
    app->emit(args.value("name", "test-event"), args.contains("payload") ? args["payload"].dump() : "null");
    reply(std::string("null"));
  } else if (call.name == "send_test_block") {
    auto id = nolu::shell::channel_id_from_argument(args.value("channel", json()));
    std::string text = args.value("text", "");
    if (!id) return reply(err("a channel is required"));
    auto sent = app->send_channel(*id, std::vector<std::uint8_t>(text.begin(), text.end()));
    if (!sent.ok()) return reply(err(sent.error()));
    reply(std::string("null"));
  } else {
    reply(err(nolu::shell::command_not_found_text(call.name)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto status = nolu::shell::run_window_shell(nolu::shell::window_shell_options(args), nolu::shell::generated_context(),
                                              route, [](nolu::host::AppHandlePtr) {});
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return *status;
}
