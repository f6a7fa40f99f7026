#include "shell/gtk/channels.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <charconv>

namespace nolu::shell {
namespace {

void collect(const nlohmann::json& value, std::vector<std::uint32_t>& out, int depth) {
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
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return id;
}

std::vector<std::uint32_t> channel_ids_in(const nlohmann::json& args) {
  std::vector<std::uint32_t> ids;
  collect(args, ids, 0);
  return ids;
}

// libsodium's original variant: the standard alphabet with its padding, both ways.
std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Strict: padding required, nothing but the alphabet, the whole text used.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace nolu::shell
