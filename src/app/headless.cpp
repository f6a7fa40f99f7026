#include "app/headless.h"

namespace nolu::app {

Result<std::string> invoke_headless(std::string_view name, std::string_view /*args_json*/,
                                    const EventPrinter& /*on_event*/) {
  // The command table is not installed yet: every name is unknown.
  return err("Command " + std::string(name) + " not found");
}

}  // namespace nolu::app
