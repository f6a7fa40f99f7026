#include "queue/console.h"

#include <iostream>
#include <string>

namespace nolu::queue {

void print_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  std::cout << line << std::flush;
}

}  // namespace nolu::queue
