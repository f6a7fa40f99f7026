/*
 * Joins both parts into one string first, so the shared writer receives the line whole, in one
 * call.
 */
#include "queue/console.h"

#include <string>

#include "base/console.h"

namespace nolu::queue {

void print_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size());
  line.append(prefix).append(text);
  console::write_line(line);
}

}  // namespace nolu::queue
