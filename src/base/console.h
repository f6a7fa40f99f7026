// The process's one writer of lines to standard output and standard error.
//
// Headless runs print their events, answers and channel blocks as JSON lines that readers
// take line by line, while other threads print to the same streams: the queue's debug lines,
// the log's records, an encoder's fallback note. Each line written here goes out whole, with
// its line break, under one lock shared by both streams, and is flushed before the lock is
// let go, so no line ever lands inside another (not even where a reader merges the two
// streams). Thread-safe; usable while the process's statics are destroyed.
#pragma once

#include <string_view>

namespace nolu::console {

// `line` (without its line break) and a line break, to standard output.
void write_line(std::string_view line);

// `line` (without its line break) and a line break, to standard error.
void write_error_line(std::string_view line);

}  // namespace nolu::console
