// Command-line arguments read as the product reads what the page sends: a text argument is a
// JSON string to the strict reader, so bytes that are not UTF-8 get its error instead of
// reaching code that expects text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu::dev {

// The argument as text, or the strict reader's error, e.g.
// "invalid unicode code point at line 1 column 5" (columns count from the opening quote the
// page would have sent).
Result<std::string> read_text_argument(std::string_view arg);

// One JSON line {"error": TEXT} for standard output, written by the ipc writer.
std::string error_line(const std::string& text);

}  // namespace nolu::dev
