#include "base/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace nolu::console {
namespace {

// Never destroyed: a job still running while the process leaves prints its last events
// after the statics have begun to go.
std::mutex& line_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void write_whole(std::FILE* stream, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  std::lock_guard guard(line_lock());
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void write_line(std::string_view line) { write_whole(stdout, line); }

void write_error_line(std::string_view line) { write_whole(stderr, line); }

}  // namespace nolu::console
