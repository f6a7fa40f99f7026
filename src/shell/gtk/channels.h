// Byte channels as they cross the bridge. The page passes a channel as a command argument
// in the form "__CHANNEL__:<id>" (a JSON string); blocks go back to it base64-encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nolu::shell {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The channel id an argument names ("__CHANNEL__:7" -> 7), or nothing.
std::optional<std::uint32_t> channel_id_from_argument(const nlohmann::json& value);

// Every channel id named anywhere in a call's arguments.
std::vector<std::uint32_t> channel_ids_in(const nlohmann::json& args);

}  // namespace nolu::shell
