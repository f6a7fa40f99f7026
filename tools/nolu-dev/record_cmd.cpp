// nolu-dev record READ-NAME [--value]: reads one record from standard input and prints it
// written back, or the reading error. `nolu-dev record --list` prints the record names;
// `nolu-dev record --typescript` prints the page's declarations of the records and commands
// (ui/src/bridge/records.gen.ts).
#include <iostream>
#include <iterator>
#include <string>

#include "app/command_signatures.h"
#include "app/format_constants.h"
#include "dev_command.h"
#include "ipc/json.h"
#include "ipc/record_registry.h"
#include "ipc/typescript_declarations.h"

namespace nolu::dev {
namespace {

constexpr const char* kUsage =
    "usage: nolu-dev record READ-NAME [--value] < JSON | nolu-dev record --list | nolu-dev record --typescript\n";

int run_record(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto& entry : ipc::record_entries()) std::cout << entry.name << "\n";
    return 0;
  }
  if (args.size() == 1 && args[0] == "--typescript") {
    std::cout << ipc::typescript_declarations(app::command_signatures(), ipc::all_record_codecs(),
                                              app::format_constants());
    return 0;
  }
  bool value_path = false;
  std::string name;
  for (const auto& arg : args) {
    if (arg == "--value") {
      value_path = true;
    } else if (name.empty() && !arg.starts_with("--")) {
      name = arg;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (name.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const ipc::RecordEntry* entry = ipc::find_record_entry(name);
  if (!entry) {
    std::cerr << "unknown record " << name << " (see nolu-dev record --list)\n";
    return 2;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Result<std::string> written = err("");
  if (value_path) {
    // As the shell does with a command's arguments: parse the text, then read the value.
    auto value = ipc::parse_command_args(input);
    if (!value.ok()) {
      std::cout << value.error() << "\n";
      return 1;
    }
    written = entry->from_value(*value);
  } else {
    written = entry->from_text(input);
  }
  if (!written.ok()) {
    std::cout << written.error() << "\n";
    return 1;
  }
  std::cout << *written << "\n";
  return 0;
}

}  // namespace

std::vector<DevCommand> record_commands() {
  return {{"record",
           "record READ-NAME [--value] | --list | --typescript   read a record from stdin, print it written back",
           run_record}};
}

}  // namespace nolu::dev
