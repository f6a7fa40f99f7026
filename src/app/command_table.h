// The command table: routes each call from the page to its body by exact name.
//
//   - a name not among the 53: "Command NAME not found" (the ACL is not consulted, so a
//     near-miss such as a trailing blank is always "not found");
//   - a known name the calling window may not use: "Command NAME not allowed by ACL";
//   - a known name whose body is not built into this program yet: "Command NAME not found";
//   - otherwise the body starts as a task on the runtime and the router returns at once.
// The task reads the arguments (commands/command_args.h), runs the body and answers exactly once,
// also when the body throws (the exception's description as a plain text). A body's own
// error text reaches the page unchanged.
#pragma once

#include <string_view>

#include "commands/command.h"
#include "host/command_router.h"

namespace nolu::app {

using commands::CommandBodies;

// The bodies built into this program, by command name (a subset of the 53).
const CommandBodies& wired_bodies();
bool is_wired(std::string_view name);

// The router over a copy of `bodies`; every call's body receives `services`. An empty ACL
// allows every known command (headless runs).
host::Router make_command_router(commands::AppServices services, host::CommandAcl acl = {},
                                 const CommandBodies& bodies = wired_bodies());

}  // namespace nolu::app
