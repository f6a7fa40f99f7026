// Fatal errors: the message and the place in the source that raised it go to standard
// error, and the process ends at once with exit status 101. Used where start-up cannot
// go on (the storage does not open, a start-up thread cannot be made).
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace nolu::app {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// The line fatal() writes, without its line break: "fatal error at FILE:LINE:COLUMN: MESSAGE".
std::string fatal_line(std::string_view message, const std::source_location& where);

}  // namespace nolu::app
