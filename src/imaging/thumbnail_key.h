// What names a thumbnail: the key text of a request and the cache file it gives.
//
// The key holds the path, the requested box, the fit mode and the file's size and
// modification time, so a changed file gets a new thumbnail. The file name hashes the key
// with SipHash-1-3 under fixed keys (0, 0), so one key names the same file in every run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nolu::imaging {

// SipHash-1-3 with both keys 0 over `bytes` followed by one 0xFF byte (how a text is
// hashed, so that "a" and "a" + "" cannot collide with a longer text).
std::uint64_t thumbnail_key_hash(std::string_view bytes);

// "thumb_" + the key's hash as 16 lower-case hex digits + ".jpg".
std::string thumbnail_file_name(std::string_view key);

// <path>|w=Some(320)|h=None|fit=<fit>|size=<bytes>|mtime=<ms>. The path is made valid
// UTF-8 (U+FFFD for what is not); size and time read 0 when the file's metadata cannot be
// read, the time also when it lies before 1970.
std::string thumbnail_cache_key(const std::string& path, std::optional<std::uint32_t> width,
                                std::optional<std::uint32_t> height, const std::string& fit);

}  // namespace nolu::imaging
