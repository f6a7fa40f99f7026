// The command bodies built into this program, one function per group that adds its
// bodies to the table. A name without a body answers "Command NAME not found".
#pragma once

#include "app/command_table.h"

namespace nolu::app {

void add_media_bodies(CommandBodies& bodies);
void add_account_bodies(CommandBodies& bodies);

}  // namespace nolu::app
