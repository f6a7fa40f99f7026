// Reading a command call's arguments, in the task that runs its body. Each body reads its
// arguments in its table order; the first one that does not read answers the call and the
// body does not run. Texts:
//   "command NAME missing required key KEY"
//   "invalid args `KEY` for command `NAME`: " + the reading error (no position)
//   "command NAME expected a value for key KEY but the IPC call used a bytes payload"
// An optional argument that is missing or null reads as absent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "ipc/json.h"
#include "ipc/record.h"
#include "commands/player_holders.h"

namespace nolu::commands {

// The page's reference to a byte channel it created: the text "__CHANNEL__:<u32>".
struct ChannelRef {
  std::uint32_t id = 0;
  bool operator==(const ChannelRef&) const = default;
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// "invalid channel string" when the value is not a text with the prefix, "invalid channel
// ID" when the number after it is not a u32.
Result<ChannelRef> read_channel_ref(const ipc::Json& value);

class CommandArgs {
 public:
  using Payload = std::variant<ipc::Json, std::vector<std::uint8_t>>;

  CommandArgs(std::string command, Payload payload) : command_(std::move(command)), payload_(std::move(payload)) {}

  const std::string& command() const { return command_; }

  template <class T>
  Result<T> required(std::string_view key) const {
    NOLU_ASSIGN_OR_RETURN(const ipc::Json* value, lookup(key));
    if (!value) return err("command " + command_ + " missing required key " + std::string(key));
    return invalid_args(key, ipc::read_value<T>(*value));
  }

  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    NOLU_ASSIGN_OR_RETURN(const ipc::Json* value, lookup(key));
    if (!value || value->is_null()) return std::optional<T>();
    NOLU_ASSIGN_OR_RETURN(T read, invalid_args(key, ipc::read_value<T>(*value)));
    return std::optional<T>(std::move(read));
  }

  // A required text that names a file (or a list of them), refused like every path that
  // enters from outside (paths::check_outside_path), with the usual "invalid args" text.
  Result<std::string> path(std::string_view key) const;
  Result<std::vector<std::string>> path_list(std::string_view key) const;

  Result<ChannelRef> channel(std::string_view key) const;
  Result<std::optional<ChannelRef>> optional_channel(std::string_view key) const;

 private:
  // The value under `key`, null when missing; fails for a bytes payload.
  Result<const ipc::Json*> lookup(std::string_view key) const;

  template <class T>
  Result<T> invalid_args(std::string_view key, Result<T> read) const {
    if (read.ok()) return read;
    return err(invalid_args_text(key, read.error()));
  }
  std::string invalid_args_text(std::string_view key, const std::string& reading_error) const;

  std::string command_;
  Payload payload_;
};

// The player holders of a call's services. Their parameter names ("playerState",
// "audioPlayerState", "streamState") appear only in the text for a holder that was never made.
template <class Holder>
constexpr std::string_view holder_parameter_name();
template <>
constexpr std::string_view holder_parameter_name<VideoPlayerState>() {
  return "playerState";
}
template <>
constexpr std::string_view holder_parameter_name<AudioPlayerState>() {
  return "audioPlayerState";
}
template <>
constexpr std::string_view holder_parameter_name<MseStreamState>() {
  return "streamState";
}

// "state not managed for field `playerState` on command `NAME`; the setup step registers it"
template <class Holder>
Result<std::shared_ptr<Holder>> take_holder(const PlayerHolders& players, std::string_view command) {
  if (const auto& holder = players.of<Holder>()) return holder;
  return err("state not managed for field `" + std::string(holder_parameter_name<Holder>()) + "` on command `" +
             std::string(command) + "`; the setup step registers it");
}

}  // namespace nolu::commands
