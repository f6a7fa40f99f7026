// The Range header of a request for a local file ("bytes=0-1023", "bytes=500-",
// "bytes=-200"), so that the page's <video> can seek without reading the whole file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nolu::shell::assets {

// Longest part answered at once: an open or very long range gets this much and the
// media element asks again for the rest (Content-Range says how much came).
inline constexpr std::uint64_t kMaxRangeBytes = 4u << 20;

struct ByteRange {
  enum class Kind {
    Whole,          // no usable range: 200 with the whole file
    Partial,        // 206 with bytes first..last
    Unsatisfiable,  // 416: the range starts past the end
  };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive

  std::uint64_t length() const { return kind == Kind::Partial ? last - first + 1 : 0; }
};

// Reads one "bytes=" range against a file of `file_size` bytes. A missing, malformed or
// multi-part header answers Whole (the whole file is a valid answer to any of them).
ByteRange parse_byte_range(std::string_view header, std::uint64_t file_size, std::uint64_t max_bytes = kMaxRangeBytes);

// "bytes 0-1023/4096" for a partial answer, "bytes */4096" for an unsatisfiable one.
std::string content_range(const ByteRange& range, std::uint64_t file_size);

}  // namespace nolu::shell::assets
