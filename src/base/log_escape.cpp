/*
 * Copies a value code point by code point, rewriting those that could break a log line or be
 * mistaken for an escape.
 */
#include "base/log_escape.h"

#include <fmt/format.h>

#include "base/text.h"

namespace nolu::log {

namespace {

bool needs_log_escape(char32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

void append_log_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (c < 0x80) out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
  else out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned>(c));
}

}  // namespace

std::string escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t start = pos;
    char32_t c = 0;
    if (!text::decode_utf8(value, pos, c)) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(value[start]));
      // Restarting from start consumes exactly one byte, wherever the failed decode left pos.
      pos = start + 1;
      continue;
    }
    if (c == '\\') out += "\\\\";
    else if (needs_log_escape(c)) append_log_escape(out, c);
    else out.append(value.substr(start, pos - start));
  }
  return out;
}

}  // namespace nolu::log
