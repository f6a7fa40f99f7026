// nolu-dev invoke [--wait] NAME 'JSON': runs one command of the real command table headless.
// With --wait the process stays after the answer until the direct jobs it started have
// ended and no queued task is waiting or running, printing every event of them (without
// it, they end with the process).
#include <iostream>

#include "app/headless.h"
#include "arguments.h"
#include "dev_command.h"
#include "ipc/json.h"

namespace nolu::dev {
namespace {

int run_invoke(std::vector<std::string> args) {
  const bool wait = !args.empty() && args.front() == "--wait";
  if (wait) args.erase(args.begin());
  if (args.empty() || args.size() > 2) {
    std::cerr << "usage: nolu-dev invoke [--wait] NAME ['JSON']\n";
    return 2;
  }
  auto name = read_text_argument(args[0]);
  if (!name.ok()) {
    std::cout << error_line("invalid command name: " + name.error()) << std::endl;
    return 1;
  }
  std::string payload = args.size() == 2 ? args[1] : "{}";
  // One whole line per write: the queue's tasks print from other threads meanwhile.
  auto print_event = [](std::string_view event, std::string_view payload_json) {
    std::string line = "{\"event\":" + ipc::write_json(ipc::Json(std::string(event))) + ",\"payload\":" +
                       std::string(payload_json) + "}\n";
    std::cout << line << std::flush;
  };
  auto answer = app::invoke_headless(*name, payload, print_event);
  if (!answer.ok()) std::cout << error_line(answer.error()) << std::endl;
  else std::cout << "{\"answer\":" << *answer << "}" << std::endl;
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
