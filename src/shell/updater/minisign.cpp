#include "shell/updater/minisign.h"

#include "shell/base64.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace nolu::shell::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kKeyMissing =
    "the update-signing public key is not configured: every update package is refused";
constexpr std::string_view kKeyMalformed =
    "the update-signing public key is malformed: every update package is refused";
constexpr std::string_view kSignatureMalformed = "the update package's signature is malformed";

constexpr std::size_t kKeyBlobBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBlobBytes = 2 + 8 + crypto_sign_BYTES;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a key or signature file; a final line break (and "\r" before any) is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decoded_text(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<MinisignPublicKey> read_public_key(std::string_view configured_base64) {
  if (configured_base64.empty()) return err(std::string(kKeyMissing));
  auto text = decoded_text(configured_base64);
  if (!text) return err(std::string(kKeyMalformed));
  auto lines = lines_of(*text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted)) return err(std::string(kKeyMalformed));
  auto blob = base64_decode(lines[1]);
  if (!blob || blob->size() != kKeyBlobBytes || (*blob)[0] != 'E' || (*blob)[1] != 'd')
    return err(std::string(kKeyMalformed));
  MinisignPublicKey key;
  std::copy_n(blob->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(blob->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<std::string> verify_signature(const MinisignPublicKey& key, std::string_view signature_base64,
                                     std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return err("the signature library could not start");
  auto text = decoded_text(signature_base64);
  if (!text) return err(std::string(kSignatureMalformed));
  auto lines = lines_of(*text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return err(std::string(kSignatureMalformed));
  auto blob = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!blob || blob->size() != kSignatureBlobBytes || !global || global->size() != crypto_sign_BYTES)
    return err(std::string(kSignatureMalformed));
  const bool prehashed = (*blob)[0] == 'E' && (*blob)[1] == 'D';
  if (!prehashed && !((*blob)[0] == 'E' && (*blob)[1] == 'd')) return err(std::string(kSignatureMalformed));
  if (!std::equal(key.key_id.begin(), key.key_id.end(), blob->begin() + 2))
    return err("the update package was signed with another key");

  const std::uint8_t* signature = blob->data() + 10;
  int verified;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return err("the update package's signature does not verify: the package is refused");

  std::string_view comment = lines[2].substr(kTrusted.size());
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return err("the trusted comment of the update package's signature does not verify: the package is refused");
  return std::string(comment);
}

}  // namespace nolu::shell::updater
