#include "app/headless.h"

#include <future>
#include <mutex>

#include "app/command_table.h"
#include "app/setup.h"
#include "ipc/json.h"
#include "shell/headless_shell.h"

namespace nolu::app {
namespace {

// The services a command body relies on, set up once per process.
void prepare_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto services = default_setup_services();
    start_storage(services);
    load_ffmpeg(services);
  });
}

}  // namespace

Result<std::string> invoke_headless(std::string_view name, std::string_view args_json, const EventPrinter& on_event) {
  auto args = ipc::parse_command_args(args_json);
  if (!args.ok()) return err("invalid JSON arguments: " + args.error());
  prepare_once();
  auto app = shell::HeadlessShell::create(on_event);
  register_player_holders(*app);

  std::promise<Result<std::string>> answer;
  auto answered = answer.get_future();
  auto router = make_command_router();
  router(app, shell::Invocation{std::string(name), std::move(args).value(), "main"},
         [&answer](Result<std::string> outcome) { answer.set_value(std::move(outcome)); });
  return answered.get();
}

}  // namespace nolu::app
