// The command bodies built into this program, one function per subsystem that adds its
// bodies to the table. A name without a body answers "Command NAME not found".
#pragma once

#include "commands/command.h"

namespace nolu::commands {

void add_media_bodies(CommandBodies& bodies);
void add_history_bodies(CommandBodies& bodies);
void add_updater_guard_bodies(CommandBodies& bodies);
void add_maintenance_bodies(CommandBodies& bodies);
void add_account_bodies(CommandBodies& bodies);
void add_player_bodies(CommandBodies& bodies);
void add_media_task_bodies(CommandBodies& bodies);
// generate_media_thumbnail (thumbnail.cpp).
void add_thumbnail_bodies(CommandBodies& bodies);
void add_media_job_bodies(CommandBodies& bodies);

}  // namespace nolu::commands
