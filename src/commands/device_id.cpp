/*
 * Reads a machine id from the first usable candidate, keys an HMAC with it and prints the
 * shortened result as a UUID. Data runs one way, from file text to 16 bytes to derived id to text.
 * The result depends only on the file's content and the fixed message, so changing the derivation
 * or the format changes what existing installations report.
 */
#include "commands/device_id.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"

namespace nolu::commands {
namespace {

using Id128 = std::array<std::uint8_t, 16>;

// This program's own id: the message of the derivation. Never change it, or every
// installation reports a new device.
constexpr Id128 kAppId = {0xa8, 0x9b, 0x2b, 0x1d, 0xc9, 0x29, 0x41, 0x89,
                          0xa0, 0x5c, 0x48, 0x81, 0x93, 0x79, 0x20, 0x51};

std::optional<Id128> parse_machine_id(std::string text) {
  // One line break at most is dropped, so a file ending in "\r\n" has 33 characters left and is
  // refused.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.size() != 32) return std::nullopt;
  Id128 id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    auto high = nolu::text::hex_digit(text[2 * i]);
    auto low = nolu::text::hex_digit(text[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return id;
}

Result<Id128> read_machine_id(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return err(file.string() + ": " + std::strerror(errno));
  // A valid file is 33 bytes; reading a little more tells an overlong one apart.
  std::string text(64, '\0');
  // A file shorter than the buffer sets the eof and fail bits, not bad, so the length comes from
  // gcount and only bad counts as a read error.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return err(file.string() + ": read failed");
  auto id = parse_machine_id(std::move(text));
  if (!id) return err(file.string() + ": not a machine id");
  return *id;
}

Id128 app_specific(const Id128& machine) {
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, machine.data(), machine.size());
  crypto_auth_hmacsha256_update(&state, kAppId.data(), kAppId.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The state was keyed with the machine id, so it is wiped before the stack is reused.
  sodium_memzero(&state, sizeof state);
  Id128 id{};
  std::memcpy(id.data(), mac.data(), id.size());
  // Sets the version and variant bits and keeps the rest: 0xC7 in byte 6 becomes 0x47, 0xFF in
  // byte 8 becomes 0xBF.
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

std::string uuid_text(const Id128& id) {
  std::string out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", id[i]);
  }
  return out;
}

}  // namespace

std::vector<std::filesystem::path> machine_id_files() { return {"/etc/machine-id", "/var/lib/dbus/machine-id"}; }

Result<std::string> read_device_id(const std::vector<std::filesystem::path>& candidates) {
  std::string reasons;
  for (const auto& file : candidates) {
    auto machine = read_machine_id(file);
    if (machine.ok()) return uuid_text(app_specific(*machine));
    // Reasons surface only when every candidate fails; a later success discards them.
    reasons += (reasons.empty() ? "" : "; ") + machine.error();
  }
  return err("machine id not available: " + reasons);
}

}  // namespace nolu::commands
