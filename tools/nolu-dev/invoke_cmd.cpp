// nolu-dev invoke [--wait] NAME 'JSON': runs one command of the real command table headless.
// With --wait the process stays after the answer until the direct jobs it started have
// ended and no queued task is waiting or running, printing every event of them (without
// it, they end with the process).
#include <iostream>

#include "app/headless.h"
#include "arguments.h"
#include "base/console.h"
#include "dev_command.h"

namespace nolu::dev {
namespace {

// The queue's tasks print their events from other threads while the answer is written:
// every line goes out whole through the process's one line writer, which the events, the
// queue's debug lines and the log's records share, so no line lands inside another.
void print_line(const std::string& line) { console::write_line(line); }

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
  auto answer = app::invoke_headless(*name, payload, app::print_event_line);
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
