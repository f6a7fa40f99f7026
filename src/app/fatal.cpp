#include "app/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace nolu::app {

std::string fatal_line(std::string_view message, const std::source_location& where) {
  return fmt::format("fatal error at {}:{}:{}: {}", where.file_name(), where.line(), where.column(), message);
}

void fatal(std::string_view message, std::source_location where) {
  std::string line = fatal_line(message, where) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  // Other threads may hold locks or be mid-job: end without running their destructors.
  ::_exit(kFatalExitStatus);
}

}  // namespace nolu::app
