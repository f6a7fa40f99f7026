// The queue's lines for standard output only (not the log), each written whole through the
// process's one line writer (base/console.h), so that lines of tasks running at once, and a
// headless run's JSON events printed meanwhile, never mix.
#pragma once

#include <string_view>

namespace nolu::queue {

void print_line(std::string_view prefix, std::string_view text);

}  // namespace nolu::queue
