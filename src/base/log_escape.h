// Outside values in log records.
#pragma once

#include <string>
#include <string_view>

namespace nolu::log {

// A value from outside the process (a path, an address, a file's own codec or tag text)
// made safe to put into a record: each record stays one line, so a value holding a line
// break could otherwise forge records. Line feed, carriage return and tab become "\n",
// "\r", "\t"; other control characters (C0, DEL, C1, U+2028, U+2029) and bytes that are
// not UTF-8 become "\xHH" or "\u{HHHH}"; a backslash becomes "\\", so the escaped text
// reads back as one value. Everything else is kept as it is.
std::string escaped(std::string_view value);

}  // namespace nolu::log
