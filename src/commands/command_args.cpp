/*
 * Turns a call's payload into checked values or an error text. The readers here go through lookup,
 * directly or by way of required, and it separates three cases: a bytes payload fails, a missing
 * key is a null pointer, and a found value is a pointer into the payload. Required readers make
 * null an error, optional ones an absent value.
 */
#include "commands/command_args.h"

#include <charconv>

#include "base/path_check.h"

namespace nolu::commands {

Result<ChannelRef> read_channel_ref(const ipc::Json& value) {
  if (!value.is_string()) return err("invalid channel string");
  const auto& text = value.get_ref<const std::string&>();
  if (text.rfind(kChannelPrefix, 0) != 0) return err("invalid channel string");
  std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // from_chars stops at the first non-digit, so the end check refuses "7x"; 4294967296 overflows
  // and is refused through ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return err("invalid channel ID");
  return ChannelRef{id};
}

Result<const ipc::Json*> CommandArgs::lookup(std::string_view key) const {
  const auto* object = std::get_if<ipc::Json>(&payload_);
  if (!object)
    return err("command " + command_ + " expected a value for key " + std::string(key) +
               " but the IPC call used a bytes payload");
  // A payload such as JSON null has no keys, so every key reads as missing instead of failing
  // here.
  if (!object->is_object()) return static_cast<const ipc::Json*>(nullptr);
  auto it = object->find(std::string(key));
  if (it == object->end()) return static_cast<const ipc::Json*>(nullptr);
  // Points into payload_, so it is valid only while this object lives.
  return &*it;
}

std::string CommandArgs::invalid_args_text(std::string_view key, const std::string& reading_error) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reading_error;
}

Result<std::string> CommandArgs::path(std::string_view key) const {
  NOLU_ASSIGN_OR_RETURN(std::string path, required<std::string>(key));
  Status usable = paths::check_outside_path(path);
  if (!usable.ok()) return err(invalid_args_text(key, usable.error()));
  return path;
}

Result<std::vector<std::string>> CommandArgs::path_list(std::string_view key) const {
  NOLU_ASSIGN_OR_RETURN(std::vector<std::string> list, required<std::vector<std::string>>(key));
  // The first refused path fails the whole list; no partial list is returned.
  for (const std::string& path : list) {
    Status usable = paths::check_outside_path(path);
    if (!usable.ok()) return err(invalid_args_text(key, usable.error()));
  }
  return list;
}

Result<ChannelRef> CommandArgs::channel(std::string_view key) const {
  NOLU_ASSIGN_OR_RETURN(const ipc::Json* value, lookup(key));
  if (!value) return err("command " + command_ + " missing required key " + std::string(key));
  return invalid_args(key, read_channel_ref(*value));
}

Result<std::optional<ChannelRef>> CommandArgs::optional_channel(std::string_view key) const {
  NOLU_ASSIGN_OR_RETURN(const ipc::Json* value, lookup(key));
  // Only a missing or null value is absent; one of the wrong shape still fails below.
  if (!value || value->is_null()) return std::optional<ChannelRef>();
  NOLU_ASSIGN_OR_RETURN(ChannelRef ref, invalid_args(key, read_channel_ref(*value)));
  return std::optional<ChannelRef>(ref);
}

}  // namespace nolu::commands
