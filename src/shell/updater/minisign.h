// Verification of minisign signatures (Ed25519 through libsodium), the form update
// packages are signed in.
//
// The update-signing public key is configured as the standard base64 of the two-line
// minisign key file: an untrusted comment line, then the base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key. A signature arrives as the base64 of the four-line .minisig
// file: an untrusted comment, the base64 of the algorithm ("Ed": the file itself is signed;
// "ED": its BLAKE2b-512 hash is), the key id and the 64-byte signature, then the trusted
// comment line, then the base64 of the global signature over the signature bytes followed
// by the trusted comment's text. Both signatures must verify and the key ids must match.
//
// Threads: pure functions (the file is only read).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu::shell::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// An empty or malformed key fails with a text saying that every package is refused.
Result<MinisignPublicKey> read_public_key(std::string_view configured_base64);

// Whether `signature_base64` is a valid signature of `data` by `key`; answers the trusted
// comment's text (after "trusted comment: "), which only the key's owner could have written.
Result<std::string> verify_signature(const MinisignPublicKey& key, std::string_view signature_base64,
                                     std::span<const std::uint8_t> data);

// The same for the file open as `fd`, read from its start: a prehashed signature's hash is
// taken in pieces, and the whole file a legacy one needs is mapped, never copied to the heap.
Result<std::string> verify_file_signature(const MinisignPublicKey& key, std::string_view signature_base64, int fd);

}  // namespace nolu::shell::updater
