#include "app/headless.h"

#include <atomic>
#include <future>
#include <mutex>

#include "app/command_table.h"
#include "app/leaving.h"
#include "app/setup.h"
#include "app/storage_startup.h"
#include "base/console.h"
#include "base/large_blocks.h"
#include "ipc/json.h"
#include "queue/media_task_queue.h"
#include "shell/headless_shell.h"
#include "shell/single_instance.h"

namespace nolu::app {
namespace {

// Held for the life of the process once taken: while it is held no instance of the program
// (nor another runner) can run the queue's tasks beside this one.
shell::UniqueFd& instance_lock() {
  static shell::UniqueFd lock;
  return lock;
}

bool take_instance_lock() {
  auto address = shell::instance_address();
  if (!address.ok()) return false;
  auto lock = shell::hold_instance_lock(*address);
  if (!lock.ok()) return false;
  instance_lock() = std::move(lock).value();
  return true;
}

struct Prepared {
  commands::AppServices services;
  SetupServices setup;
  bool owns_queue = false;
};

std::atomic<bool> g_prepared{false};

// The services the command bodies rely on, set up on the first call of the process.
const Prepared& prepared() {
  static const Prepared once = [] {
    g_prepared = true;
    base::bound_malloc_arenas();
    Prepared made{make_app_services(), {}, false};
    made.setup = default_setup_services(made.services);
    start_storage(made.setup);
    load_ffmpeg(made.setup);
    made.owns_queue = take_instance_lock();
    return made;
  }();
  return once;
}

const commands::AppServices& prepared_services() { return prepared().services; }

// The first session resumes what an earlier run left, as the program's start-up does; its
// events go to that session's printer.
void resume_once(const host::AppHandlePtr& app) {
  static std::once_flag once;
  std::call_once(once, [&] {
    if (prepared().owns_queue) resume_tasks(prepared().setup, app);
  });
}

}  // namespace

HeadlessSession::HeadlessSession(EventPrinter on_event, BlockPrinter on_block)
    : services_(prepared_services()), app_(shell::HeadlessShell::create(std::move(on_event), std::move(on_block))) {
  services_.players = commands::PlayerHolders::make();
  resume_once(app_);
}

// The players send to this session's shell; dropping them here stops them while it is
// still alive.
HeadlessSession::~HeadlessSession() { services_.players.drop_held(); }

Result<std::string> HeadlessSession::invoke(std::string_view name, std::string_view args_json) {
  auto args = ipc::parse_command_args(args_json);
  if (!args.ok()) return err("invalid JSON arguments: " + args.error());
  std::promise<Result<std::string>> answer;
  auto answered = answer.get_future();
  auto router = make_command_router(services_);
  router(app_, host::Invocation{std::string(name), std::move(args).value(), "main"},
         [&answer](Result<std::string> outcome) { answer.set_value(std::move(outcome)); });
  return answered.get();
}

Result<std::string> invoke_headless(std::string_view name, std::string_view args_json, const EventPrinter& on_event) {
  return HeadlessSession(on_event).invoke(name, args_json);
}

int leave_headless(int status) {
  if (!g_prepared.load()) return status;
  return leave_process(prepared_services(), status);
}

void wait_for_headless_tasks() {
  prepared_services().background->wait_until_idle();
  prepared_services().queue->wait_until_idle();
}

void print_event_line(std::string_view event, std::string_view payload_json) {
  console::write_line("{\"event\":" + ipc::write_json(ipc::Json(std::string(event))) +
                      ",\"payload\":" + std::string(payload_json) + "}");
}

void print_block_line(std::uint32_t channel_id, const std::vector<std::uint8_t>& bytes) {
  console::write_line("{\"channel\":" + std::to_string(channel_id) + ",\"bytes\":" + std::to_string(bytes.size()) +
                      "}");
}

}  // namespace nolu::app
