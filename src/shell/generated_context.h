// The application context: everything packed into the program that the window needs —
// the configuration (window "main", deep-link scheme, updater settings, remote services),
// the page's packed files and the window's command permissions. Built by one call of
// generated_context(), on the start-up thread with the large stack, and handed to the
// window shell, which reads it from then on; nothing of it is built lazily elsewhere.
#pragma once

#include "shell/assets/packed_table.h"
#include "host/command_router.h"
#include "shell/config.h"

namespace nolu::shell {

struct GeneratedContext {
  AppConfig config;
  const assets::PackedTable* assets = nullptr;  // the table built into this program
  host::CommandAcl permissions;                 // of window "main"
};

GeneratedContext generated_context();

}  // namespace nolu::shell
