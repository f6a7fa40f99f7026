// What a command body is: a function of one call that answers the JSON text of its result
// or its error text. The command table (app/command_table.h) routes each call to its body
// and answers the page with the outcome.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/result.h"
#include "commands/command_args.h"
#include "shell/app_handle.h"

namespace nolu::commands {

struct CommandCall {
  shell::AppHandlePtr app;
  CommandArgs args;
  const std::string& name() const { return args.command(); }
};

// A body answers the JSON text of its result, or its error text.
using CommandBody = std::function<Result<std::string>(CommandCall& call)>;
using CommandBodies = std::map<std::string, CommandBody, std::less<>>;

// The JSON text of a body that answers nothing.
inline std::string null_answer() { return "null"; }

}  // namespace nolu::commands
