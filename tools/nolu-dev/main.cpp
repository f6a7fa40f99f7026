// nolu-dev: the developer runner. Runs the program's real code headless.
//
//   nolu-dev [--home DIR] COMMAND ARGS...
//
// --home DIR points HOME and the XDG folders into DIR, so a run never touches the
// user's own data.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/headless.h"
#include "dev_command.h"

#ifndef NOLU_VERSION
#error "NOLU_VERSION comes from the build (cmake/Version.cmake)"
#endif

namespace {

// The caller picks the stream: help that was asked for goes to standard output, while the text
// shown after a mistake goes to standard error and stays out of a command's results.
void print_usage(std::ostream& out) {
  out << "usage: nolu-dev [--home DIR] COMMAND [ARGS...]\n\n"
         "options:\n"
         "  --home DIR      use DIR as HOME, with the XDG data, config, cache and runtime folders inside it\n"
         "  -h, --help      show this text\n"
         "  -V, --version   show the version\n\n"
         "commands:\n";
  for (const auto& command : nolu::dev::all_dev_commands()) out << "  " << command.usage << "\n";
}

// Works by changing this process's environment, so it has to run before a command reads any of
// these variables; main does so while it is still reading options. The path is made absolute so
// that the values name the same folder even if the working directory changes.
bool use_home(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto home = std::filesystem::absolute(dir, ec);
  if (ec) return false;
  auto runtime = home / ".run";
  std::filesystem::create_directories(runtime, ec);
  // The XDG rules want the runtime folder open to its owner only, and create_directories leaves
  // the mode to the umask.
  chmod(runtime.c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The index outlives the option loop and then marks the command word: with `--home d media kind
  // a.mp4` it goes from 0 to 2, so args[2] picks the command, which receives `kind a.mp4`.
  std::size_t i = 0;
  // Options come first; "-h" and "-V" are taken as `nolu` takes them.
  while (i < args.size() && args[i].size() > 1 && args[i][0] == '-') {
    if (args[i] == "--help" || args[i] == "-h") {
      print_usage(std::cout);
      return 0;
    }
    if (args[i] == "--version" || args[i] == "-V") {
      std::cout << "nolu-dev " NOLU_VERSION "\n";
      return 0;
    }
    // A `--home` with no word after it fails this test and is reported as an unknown option below.
    if (args[i] == "--home" && i + 1 < args.size()) {
      if (!use_home(args[i + 1])) {
        std::cerr << "nolu-dev: cannot use " << args[i + 1] << " as HOME\n";
        return 2;
      }
      i += 2;
      continue;
    }
    std::cerr << "nolu-dev: unknown option " << args[i] << "\n";
    print_usage(std::cerr);
    return 2;
  }
  if (i >= args.size()) {
    print_usage(std::cerr);
    return 2;
  }
  for (const auto& command : nolu::dev::all_dev_commands()) {
    if (command.name == args[i])
      return nolu::app::leave_headless(command.run({args.begin() + static_cast<long>(i) + 1, args.end()}));
  }
  std::cerr << "nolu-dev: unknown command " << args[i] << "\n";
  print_usage(std::cerr);
  return 2;
}
