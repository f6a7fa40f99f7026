// Process start-up shared by the window program and the headless runs.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace nolu::app {

struct LaunchOptions {
  bool headless = false;
  std::vector<std::string> args;  // the whole command line, program path first
};

// Reads the command line: "--headless" runs the start-up without a window.
LaunchOptions parse_launch(int argc, char** argv);

// Sets up the log facade: standard output plus the ".log" file in the log folder.
Status init_logging();

// The process entry: returns the exit status.
int app_main(int argc, char** argv);

}  // namespace nolu::app
