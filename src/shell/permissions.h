// The command permissions of window "main" and the refusal texts of the shell.
//
// Facility commands are called by "plugin:" + facility + "|" + command. Only the keys the
// interface calls are granted (nothing that writes, removes or changes a window). The
// program's own commands (bare names) are not in the table: window "main" may call all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/command_router.h"

namespace nolu::shell {

inline constexpr std::string_view kMainWindow = host::kMainWindow;

// Every facility key granted to window "main", sorted.
const std::vector<std::string_view>& granted_facility_keys();

bool is_facility_key(std::string_view command);

// Whether the window may call the command: a granted facility key, or any bare name, and
// only from window "main".
bool window_may_call(std::string_view window_label, std::string_view command);

// The table as the router takes it.
host::CommandAcl window_command_acl();

// Refusals, worded as the page expects them.
std::string command_not_allowed_text(std::string_view command);  // "Command X not allowed by ACL"
std::string command_not_found_text(std::string_view command);    // "Command X not found"
std::string forbidden_path_text(std::string_view path);          // "forbidden path: X"
std::string url_not_allowed_text(std::string_view url);          // "Not allowed to open url X"
std::string origin_not_allowed_text(std::string_view command, std::string_view origin);

// The opener scope: "mailto:*", "tel:*", "http://*" and "https://*".
Status check_opener_url(std::string_view url);

}  // namespace nolu::shell
