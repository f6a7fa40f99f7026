// nolu-job KIND 'ARGS': the media job runner alone. It runs the same code as
// `nolu-dev job` but links only the job libraries, not the window's (WebKit, GTK, …),
// so a job started as its own process does not pay their loading.
#include <iostream>
#include <string>
#include <vector>

#include "dev_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& command : nolu::dev::job_commands())
    if (command.name == "job") return command.run(args);
  std::cerr << "nolu-job: no job command\n";
  return 2;
}
