// Standard base64 (the original alphabet with its padding), through libsodium: the window's
// raw payloads and the update signatures both use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolu::shell {

std::string base64_encode(const std::vector<std::uint8_t>& bytes);

// Strict: padding required, nothing but the alphabet, the whole text used; else nothing.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace nolu::shell
