#include "app/headless.h"

#include <future>

#include "app/command_table.h"
#include "app/setup.h"
#include "app/storage_startup.h"
#include "ipc/json.h"
#include "queue/media_task_queue.h"
#include "shell/headless_shell.h"

namespace nolu::app {
namespace {

// The services the command bodies rely on, set up on the first call of the process.
const commands::AppServices& prepared_services() {
  static const commands::AppServices services = [] {
    commands::AppServices made = make_app_services();
    auto setup = default_setup_services(made);
    start_storage(setup);
    load_ffmpeg(setup);
    return made;
  }();
  return services;
}

}  // namespace

Result<std::string> invoke_headless(std::string_view name, std::string_view args_json, const EventPrinter& on_event) {
  auto args = ipc::parse_command_args(args_json);
  if (!args.ok()) return err("invalid JSON arguments: " + args.error());
  const commands::AppServices& services = prepared_services();
  auto app = shell::HeadlessShell::create(on_event);
  register_player_holders(*app);

  std::promise<Result<std::string>> answer;
  auto answered = answer.get_future();
  auto router = make_command_router(services);
  router(app, shell::Invocation{std::string(name), std::move(args).value(), "main"},
         [&answer](Result<std::string> outcome) { answer.set_value(std::move(outcome)); });
  return answered.get();
}

void wait_for_headless_tasks() { prepared_services().queue->wait_until_idle(); }

}  // namespace nolu::app
