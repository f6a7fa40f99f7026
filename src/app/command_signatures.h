// What each of the 53 commands reads from its call and what it answers, in the order of the
// command names (app/command_names.h). The page's declarations are written from this table
// (`nolu-dev record --typescript`); a test holds it to the names and to the bodies' readings.
#pragma once

#include <vector>

#include "ipc/typescript_declarations.h"

namespace nolu::app {

const std::vector<ipc::CommandSignature>& command_signatures();

}  // namespace nolu::app
