// nolu-job KIND 'ARGS': the media job runner alone. It runs the same code as
// `nolu-dev job` but links only the job libraries, not the window's (WebKit, GTK, …),
// so a job started as its own process does not pay their loading.
#include <iostream>
#include <string>
#include <vector>

#include "dev_command.h"

#ifndef NOLU_VERSION
#error "NOLU_VERSION comes from the build (cmake/Version.cmake)"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The program's start alone (its libraries loaded and set up), as `ffmpeg -version` is
  // ffmpeg's: the benchmarks measure it.
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    std::cout << "nolu-job " NOLU_VERSION "\n";
    return 0;
  }
  for (const auto& command : nolu::dev::job_commands())
    if (command.name == "job") return command.run(args);
  std::cerr << "nolu-job: no job command\n";
  return 2;
}
