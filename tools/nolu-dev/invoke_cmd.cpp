// nolu-dev invoke [--wait] NAME 'JSON': runs one command of the real command table headless.
// With --wait the process stays after the answer until the direct jobs it started have
// ended and no queued task is waiting or running, printing every event of them (without
// it, they end with the process).
#include <iostream>
#include <mutex>

#include "app/headless.h"
#include "arguments.h"
#include "dev_command.h"
#include "ipc/json.h"

namespace nolu::dev {
namespace {

// The queue's tasks print their events from other threads while the answer is written:
// every line goes out whole, in one write (stdout's own lock keeps the log's lines apart)
// under one lock of ours, so no event lands inside another line.
void print_line(std::string line) {
  static std::mutex lock;
  line += '\n';
  std::lock_guard guard(lock);
  std::cout << line << std::flush;
}

int run_invoke(std::vector<std::string> args) {
  const bool wait = !args.empty() && args.front() == "--wait";
  if (wait) args.erase(args.begin());
  if (args.empty() || args.size() > 2) {
    std::cerr << "usage: nolu-dev invoke [--wait] NAME ['JSON']\n";
    return 2;
  }
  auto name = read_text_argument(args[0]);
  if (!name.ok()) {
    print_line(error_line("invalid command name: " + name.error()));
    return 1;
  }
  std::string payload = args.size() == 2 ? args[1] : "{}";
  auto print_event = [](std::string_view event, std::string_view payload_json) {
    print_line("{\"event\":" + ipc::write_json(ipc::Json(std::string(event))) +
               ",\"payload\":" + std::string(payload_json) + "}");
  };
  auto answer = app::invoke_headless(*name, payload, print_event);
  if (!answer.ok()) print_line(error_line(answer.error()));
  else print_line("{\"answer\":" + *answer + "}");
  if (wait) app::wait_for_headless_tasks();
  return answer.ok() ? 0 : 1;
}

}  // namespace

std::vector<DevCommand> invoke_commands() {
  return {{"invoke",
           "invoke [--wait] NAME ['JSON']   run a command; prints each event as a JSON line, then the answer; "
           "--wait: then stays until the started jobs and the queued tasks have run",
           [](const std::vector<std::string>& args) { return run_invoke(args); }}};
}

}  // namespace nolu::dev
