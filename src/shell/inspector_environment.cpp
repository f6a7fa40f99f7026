#include "shell/inspector_environment.h"

#include <cstdlib>

extern char** environ;

namespace nolu::shell {

bool is_web_inspector_variable(std::string_view name) { return name.starts_with("WEBKIT_INSPECTOR"); }

std::vector<std::string> drop_web_inspector_variables() {
  // The names first: unsetenv moves the entries of the array being walked.
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (is_web_inspector_variable(name)) names.emplace_back(name);
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  return names;
}

}  // namespace nolu::shell
