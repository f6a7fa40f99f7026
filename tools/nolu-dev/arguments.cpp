#include "arguments.h"

#include <cstdio>

#include "ipc/json.h"

namespace nolu::dev {
namespace {

// The argument as the page would send it inside a message: quoted, with the characters JSON
// cannot hold raw escaped, and every other byte as it is.
std::string as_json_string(std::string_view arg) {
  std::string out = "\"";
  for (char ch : arg) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

Result<std::string> read_text_argument(std::string_view arg) {
  NOLU_ASSIGN_OR_RETURN(ipc::Json value, ipc::parse_json_text(as_json_string(arg)));
  return value.get<std::string>();
}

std::string error_line(const std::string& text) { return ipc::write_json(ipc::Json{{"error", text}}); }

}  // namespace nolu::dev
