// nolu-dev invoke NAME 'JSON': runs one command of the real command table headless.
#include <iostream>

#include "app/headless.h"
#include "arguments.h"
#include "dev_command.h"
#include "ipc/json.h"

namespace nolu::dev {
namespace {

int run_invoke(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    std::cerr << "usage: nolu-dev invoke NAME ['JSON']\n";
    return 2;
  }
  auto name = read_text_argument(args[0]);
  if (!name.ok()) {
    std::cout << error_line("invalid command name: " + name.error()) << std::endl;
    return 1;
  }
  std::string payload = args.size() == 2 ? args[1] : "{}";
  auto print_event = [](std::string_view event, std::string_view payload_json) {
    std::cout << "{\"event\":" << ipc::write_json(ipc::Json(std::string(event))) << ",\"payload\":" << payload_json
              << "}" << std::endl;
  };
  auto answer = app::invoke_headless(*name, payload, print_event);
  if (!answer.ok()) {
    std::cout << error_line(answer.error()) << std::endl;
    return 1;
  }
  std::cout << "{\"answer\":" << *answer << "}" << std::endl;
  return 0;
}

}  // namespace

std::vector<DevCommand> invoke_commands() {
  return {{"invoke", "invoke NAME ['JSON']   run a command; prints each event as a JSON line, then the answer",
           run_invoke}};
}

}  // namespace nolu::dev
