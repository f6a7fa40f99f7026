/*
 * Finds channel ids in a call's JSON arguments by walking nested objects and arrays and testing
 * each string against the channel form.
 */
#include "shell/gtk/channels.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace nolu::shell {
namespace {

void collect(const nlohmann::json& value, std::vector<std::uint32_t>& out, int depth) {
  // Bounds the recursion: the arguments themselves are depth 0, and values below depth 32 are not
  // searched.
  if (depth > 32) return;
  if (auto id = channel_id_from_argument(value)) {
    out.push_back(*id);
  } else if (value.is_object() || value.is_array()) {
    for (const auto& item : value) collect(item, out, depth + 1);
  }
}

}  // namespace

std::optional<std::uint32_t> channel_id_from_argument(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.rfind(kChannelPrefix, 0) != 0) return std::nullopt;
  std::uint32_t id = 0;
  const char* first = text.data() + kChannelPrefix.size();
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, id);
  // The whole rest must be a number that fits 32 bits: "7x", "-1", "4294967296" and an empty rest
  // name no channel.
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return id;
}

std::vector<std::uint32_t> channel_ids_in(const nlohmann::json& args) {
  std::vector<std::uint32_t> ids;
  collect(args, ids, 0);
  return ids;
}

}  // namespace nolu::shell
