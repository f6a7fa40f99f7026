/*
 * Turns a thumbnail request into a key text, and that text into a cache file name.
 * thumbnail_cache_key reads the file's size and modification time and joins them with the path,
 * box and fit; thumbnail_file_name runs the finished text through thumbnail_key_hash, which feeds
 * SipState eight bytes at a time. Nothing is kept between calls. A change to the key's layout or
 * to the hash moves requests to other file names.
 */
#include "imaging/thumbnail_key.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <bit>

#include "base/text.h"

namespace nolu::imaging {
namespace {

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ull;
  std::uint64_t v1 = 0x646f72616e646f6dull;
  std::uint64_t v2 = 0x6c7967656e657261ull;
  std::uint64_t v3 = 0x7465646279746573ull;

  void round() {
    v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
    v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
  }
  // One compression round per 8-byte word: the "1" of SipHash-1-3.
  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
  // Three finalisation rounds: the "3".
  std::uint64_t finish() {
    v2 ^= 0xff;
    round(), round(), round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// Built by shifts, so the machine's own byte order does not matter: bytes 01 02 give 0x0201.
// `count` must not exceed 8, since a shift by 64 is undefined; 0 gives 0.
std::uint64_t little_endian_word(const unsigned char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
  return word;
}

// Keeps an absent side apart from a requested 0: "None" against "Some(0)".
std::string optional_side(std::optional<std::uint32_t> side) {
  return side ? fmt::format("Some({})", *side) : std::string("None");
}

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
};

FileStamp file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const std::int64_t ms = std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return {static_cast<std::uint64_t>(st.st_size), ms < 0 ? 0 : ms};
}

}  // namespace

std::uint64_t thumbnail_key_hash(std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\xff');
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 8 * 8;
  SipState state;
  for (std::size_t at = 0; at < whole; at += 8) state.absorb(little_endian_word(data + at, 8));
  const std::uint64_t tail = little_endian_word(data + whole, bytes.size() - whole);
  // At most seven bytes are left over, so the top byte is free for the length modulo 256. "abc" is
  // four bytes with its 0xFF: the loop absorbs nothing and this word carries the 4 on top.
  state.absorb(tail | (std::uint64_t{bytes.size() & 0xff} << 56));
  return state.finish();
}

std::string thumbnail_file_name(std::string_view key) {
  return fmt::format("thumb_{:016x}.jpg", thumbnail_key_hash(key));
}

std::string thumbnail_cache_key(const std::string& path, std::optional<std::uint32_t> width,
                                std::optional<std::uint32_t> height, const std::string& fit) {
  const FileStamp stamp = file_stamp(path);
  return fmt::format("{}|w={}|h={}|fit={}|size={}|mtime={}", text::to_valid_utf8(path), optional_side(width),
                     optional_side(height), fit, stamp.size, stamp.mtime_ms);
}

}  // namespace nolu::imaging
