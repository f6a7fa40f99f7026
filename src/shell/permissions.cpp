/*
 * Decides which commands a window may call and which addresses may be opened, and words the
 * refusals. A call is tested by window label first, then by the facility prefix, and only prefixed
 * commands are looked up in a sorted key table built on first use. The router is given the address
 * of that same test, so both share one rule.
 */
#include "shell/permissions.h"

#include <algorithm>

#include "base/text.h"

namespace nolu::shell {
namespace {

// What the interface calls, and nothing more: the file-writing, removing and window-changing
// commands a shell could grant stay out.
std::vector<std::string_view> build_table() {
  std::vector<std::string_view> keys = {
      "plugin:app|identifier",
      "plugin:app|name",
      "plugin:app|version",
      "plugin:deep-link|get_current",
      "plugin:dialog|confirm",
      "plugin:dialog|message",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:fs|read_dir",
      "plugin:fs|stat",
      "plugin:log|log",
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      "plugin:path|resolve_directory",
      "plugin:process|restart",
      "plugin:resources|close",
      // The six sign-in values in the keyring (the store refuses every other key).
      "plugin:secure-store|delete",
      "plugin:secure-store|get",
      "plugin:secure-store|set",
      "plugin:updater|check",
      "plugin:updater|download_and_install",
  };
  // window_may_call finds keys by binary search, which needs this order; a key may therefore be
  // added anywhere in the list above.
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

const std::vector<std::string_view>& granted_facility_keys() {
  // Built once, on the first call, even when threads race for it. The views point at string
  // literals, so they stay valid as long as the program runs.
  static const std::vector<std::string_view> keys = build_table();
  return keys;
}

// A command shorter than seven characters yields a shorter piece, which simply compares unequal.
bool is_facility_key(std::string_view command) { return command.substr(0, 7) == "plugin:"; }

bool window_may_call(std::string_view window_label, std::string_view command) {
  if (window_label != kMainWindow) return false;
  if (!is_facility_key(command)) return true;
  const auto& keys = granted_facility_keys();
  // The whole key must match: "plugin:fs|stat" passes, "plugin:fs|sta" does not.
  return std::binary_search(keys.begin(), keys.end(), command);
}

host::CommandAcl window_command_acl() { return &window_may_call; }

std::string command_not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string forbidden_path_text(std::string_view path) { return "forbidden path: " + std::string(path); }

std::string url_not_allowed_text(std::string_view url) { return "Not allowed to open url " + std::string(url); }

std::string origin_not_allowed_text(std::string_view command, std::string_view origin) {
  return "Command " + std::string(command) + " not allowed from origin " + std::string(origin);
}

Status check_opener_url(std::string_view url) {
  std::string lower = text::ascii_lower(url.substr(0, 8));
  // A bare prefix is refused: "tel:" is 4 characters, not more than 4, while "tel:1" passes.
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (std::string_view(lower).substr(0, prefix.size()) == prefix && url.size() > prefix.size()) return {};
  return err(url_not_allowed_text(url));
}

}  // namespace nolu::shell
