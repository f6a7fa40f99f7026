/*
 * Decodes minisign keys and signatures and checks packages against them, either from memory or
 * from an open file. Both verification entry points first parse the signature and match its key
 * id, which also makes sure libsodium is initialised before it is used. The algorithm bytes then
 * choose between checking the raw data and checking its BLAKE2b hash. Both paths end in the same
 * final step, which checks the trusted comment and hands out its text only when both signatures
 * hold.
 */
#include "shell/updater/minisign.h"

#include "shell/base64.h"
#include "shell/updater/package_file.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace nolu::shell::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: a line without it is malformed, and the text handed
// back starts right after it.
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kKeyMissing =
    "the update-signing public key is not configured: every update package is refused";
constexpr std::string_view kKeyMalformed =
    "the update-signing public key is malformed: every update package is refused";
constexpr std::string_view kSignatureMalformed = "the update package's signature is malformed";

// Two algorithm bytes, eight key id bytes, then the key: 2 + 8 + 32 = 42 bytes. A signature blob
// is laid out the same way with 64 bytes at the end, 74 in all.
constexpr std::size_t kKeyBlobBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBlobBytes = 2 + 8 + crypto_sign_BYTES;

bool sodium_ready() {
  // sodium_init answers 0 the first time, 1 when already initialised and -1 on failure. The static
  // runs it once, even with several threads, and remembers a failure for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a key or signature file; a final line break (and "\r" before any) is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b",
  // while "a\n\n" gives "a" and an empty line, so an extra blank line changes the count that
  // callers check.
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
  // Exactly two lines are accepted, so trailing blank lines make a key malformed just as missing
  // ones do.
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted)) return err(std::string(kKeyMalformed));
  auto blob = base64_decode(lines[1]);
  // The size is tested before the bytes are indexed, and it also guarantees that the fixed-offset
  // copies below stay inside the blob.
  if (!blob || blob->size() != kKeyBlobBytes || (*blob)[0] != 'E' || (*blob)[1] != 'd')
    return err(std::string(kKeyMalformed));
  MinisignPublicKey key;
  // Bytes 2 to 9 are the key id and bytes 10 to 41 the key itself.
  std::copy_n(blob->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(blob->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

namespace {

// A signature file read, before anything is checked against the data.
struct SignatureParts {
  // True when the signature covers the data's hash, false when it covers the data itself.
  bool prehashed = false;
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::array<std::uint8_t, crypto_sign_BYTES> global{};
  std::string trusted_comment;
};

Result<SignatureParts> read_signature(const MinisignPublicKey& key, std::string_view signature_base64) {
  // Tested here because both verification functions pass through this parser before they hash or
  // verify anything.
  if (!sodium_ready()) return err("the signature library could not start");
  auto text = decoded_text(signature_base64);
  if (!text) return err(std::string(kSignatureMalformed));
  auto lines = lines_of(*text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return err(std::string(kSignatureMalformed));
  auto blob = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // Both sizes must be exact, as the comparisons and copies below take fixed lengths from these
  // buffers.
  if (!blob || blob->size() != kSignatureBlobBytes || !global || global->size() != crypto_sign_BYTES)
    return err(std::string(kSignatureMalformed));
  SignatureParts parts;
  parts.prehashed = (*blob)[0] == 'E' && (*blob)[1] == 'D';
  // An algorithm other than "Ed" and "ED" is refused rather than treated as the legacy form.
  if (!parts.prehashed && !((*blob)[0] == 'E' && (*blob)[1] == 'd')) return err(std::string(kSignatureMalformed));
  // Comparing ids first gives a wrong key its own message instead of a general verification
  // failure.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), blob->begin() + 2))
    return err("the update package was signed with another key");
  std::copy_n(blob->begin() + 10, parts.signature.size(), parts.signature.begin());
  std::copy_n(global->begin(), parts.global.size(), parts.global.begin());
  // Copied into a string because the line is a view into the decoded text, which ends with this
  // function.
  parts.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  return parts;
}

// `verified` is the outcome of the signature over the data (or its hash); the trusted
// comment's global signature is checked after it.
Result<std::string> finish_verification(const MinisignPublicKey& key, const SignatureParts& parts, int verified) {
  if (verified != 0) return err("the update package's signature does not verify: the package is refused");
  // The global signature covers the 64 signature bytes followed by the comment, so a comment
  // cannot be moved to another signature. With "version=1.2.3" the signed message is 64 + 13 = 77
  // bytes.
  std::vector<std::uint8_t> signed_comment(parts.signature.begin(), parts.signature.end());
  signed_comment.insert(signed_comment.end(), parts.trusted_comment.begin(), parts.trusted_comment.end());
  if (crypto_sign_verify_detached(parts.global.data(), signed_comment.data(), signed_comment.size(), key.key.data()) !=
      0)
    return err("the trusted comment of the update package's signature does not verify: the package is refused");
  return parts.trusted_comment;
}

int verify_hash(const MinisignPublicKey& key, const SignatureParts& parts, crypto_generichash_state& state) {
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  // Finalising ends the state, so all data must have been added before. The 64-byte output length
  // must equal the one given when the state was initialised.
  crypto_generichash_final(&state, hash.data(), hash.size());
  return crypto_sign_verify_detached(parts.signature.data(), hash.data(), hash.size(), key.key.data());
}

int verify_whole(const MinisignPublicKey& key, const SignatureParts& parts, std::span<const std::uint8_t> data) {
  // Like libsodium, answers 0 for a valid signature and nonzero otherwise.
  return crypto_sign_verify_detached(parts.signature.data(), data.data(), data.size(), key.key.data());
}

// A legacy signature is over the whole file at once: the file is mapped, not copied, so
// its pages are the page cache's and can be dropped again under pressure.
Result<int> verify_mapped_file(const MinisignPublicKey& key, const SignatureParts& parts, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(std::string("cannot read the update package: ") + std::strerror(errno));
  // mmap rejects a length of zero, so an empty file is checked as empty data without a mapping.
  if (st.st_size == 0) return verify_whole(key, parts, {});
  const auto length = static_cast<std::size_t>(st.st_size);
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return err(std::string("cannot read the update package: ") + std::strerror(errno));
  ::madvise(mapped, length, MADV_SEQUENTIAL);
  const int verified = verify_whole(key, parts, {static_cast<const std::uint8_t*>(mapped), length});
  ::munmap(mapped, length);
  // An error result means the file could not be read; a signature that does not match is an
  // ordinary nonzero value, which finish_verification turns into the refusal.
  return verified;
}

}  // namespace

Result<std::string> verify_signature(const MinisignPublicKey& key, std::string_view signature_base64,
                                     std::span<const std::uint8_t> data) {
  NOLU_ASSIGN_OR_RETURN(SignatureParts parts, read_signature(key, signature_base64));
  if (!parts.prehashed) return finish_verification(key, parts, verify_whole(key, parts, data));
  crypto_generichash_state state;
  // Unkeyed hashing with the full 64-byte output, matching what verify_hash finalises.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  crypto_generichash_update(&state, data.data(), data.size());
  return finish_verification(key, parts, verify_hash(key, parts, state));
}

Result<std::string> verify_file_signature(const MinisignPublicKey& key, std::string_view signature_base64, int fd) {
  NOLU_ASSIGN_OR_RETURN(SignatureParts parts, read_signature(key, signature_base64));
  if (!parts.prehashed) {
    NOLU_ASSIGN_OR_RETURN(int verified, verify_mapped_file(key, parts, fd));
    return finish_verification(key, parts, verified);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  // The callback itself never fails, so only a read error ends the loop early, and then the
  // partial hash is never checked.
  NOLU_TRY(read_in_pieces(fd, [&state](std::span<const std::uint8_t> piece) -> Status {
    crypto_generichash_update(&state, piece.data(), piece.size());
    return {};
  }));
  return finish_verification(key, parts, verify_hash(key, parts, state));
}

}  // namespace nolu::shell::updater
