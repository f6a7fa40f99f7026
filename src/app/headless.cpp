#include "app/headless.h"

#include <future>
#include <mutex>

#include "app/command_table.h"
#include "app/setup.h"
#include "app/storage_startup.h"
#include "ipc/json.h"
#include "queue/media_task_queue.h"
#include "shell/headless_shell.h"
#include "shell/player_holders.h"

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

// Takes the held player out under its lock and drops it outside, where it stops.
template <class Holder>
void drop_held(shell::AppHandle& app) {
  auto holder = app.state().get<Holder>();
  if (!holder) return;
  decltype(holder->value) held;
  {
    std::lock_guard lock(holder->mutex);
    held = std::move(holder->value);
  }
}

}  // namespace

HeadlessSession::HeadlessSession(EventPrinter on_event, BlockPrinter on_block) {
  (void)prepared_services();
  app_ = shell::HeadlessShell::create(std::move(on_event), std::move(on_block));
  register_player_holders(*app_);
}

// The players hold the application's event sink; dropping the holders stops them while
// the sink is still alive.
HeadlessSession::~HeadlessSession() {
  drop_held<shell::VideoPlayerState>(*app_);
  drop_held<shell::AudioPlayerState>(*app_);
  drop_held<shell::MseStreamState>(*app_);
}

Result<std::string> HeadlessSession::invoke(std::string_view name, std::string_view args_json) {
  auto args = ipc::parse_command_args(args_json);
  if (!args.ok()) return err("invalid JSON arguments: " + args.error());
  std::promise<Result<std::string>> answer;
  auto answered = answer.get_future();
  auto router = make_command_router(prepared_services());
  router(app_, shell::Invocation{std::string(name), std::move(args).value(), "main"},
         [&answer](Result<std::string> outcome) { answer.set_value(std::move(outcome)); });
  return answered.get();
}

Result<std::string> invoke_headless(std::string_view name, std::string_view args_json, const EventPrinter& on_event) {
  return HeadlessSession(on_event).invoke(name, args_json);
}

void wait_for_headless_tasks() {
  prepared_services().background->wait_until_idle();
  prepared_services().queue->wait_until_idle();
}

}  // namespace nolu::app
