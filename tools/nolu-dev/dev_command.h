// The developer runner's subcommands. Each subsystem adds a table of its own in a
// file of this folder and one line to all_dev_commands() in subcommands.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nolu::dev {

struct DevCommand {
  std::string_view name;                             // first word after the global options, e.g. "invoke"
  std::string_view usage;                            // one line, shown by --help
  int (*run)(const std::vector<std::string>& args);  // args after the name; returns the exit status
};

std::vector<DevCommand> all_dev_commands();

// Parts of the table, one per subsystem.
std::vector<DevCommand> failure_text_commands();
std::vector<DevCommand> image_commands();
std::vector<DevCommand> invoke_commands();
std::vector<DevCommand> job_commands();
std::vector<DevCommand> media_commands();
std::vector<DevCommand> meta_commands();
std::vector<DevCommand> record_commands();
std::vector<DevCommand> session_commands();
std::vector<DevCommand> thumb_commands();
std::vector<DevCommand> watermark_commands();

}  // namespace nolu::dev
