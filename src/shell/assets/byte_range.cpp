/*
 * Turns a Range header into the inclusive span of bytes to send, and writes a span back as
 * Content-Range text. A header that does not parse gets the default Whole result, while a
 * well-formed range that selects nothing becomes Unsatisfiable. Bounds are checked before any
 * subtraction, and the length cap is applied last.
 */
#include "shell/assets/byte_range.h"

#include <charconv>
#include <optional>

#include "base/text.h"

namespace nolu::shell::assets {
namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // For an unsigned value from_chars accepts no sign and reports overflow; the end check refuses
  // trailing characters, as in "12x".
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, std::uint64_t file_size, std::uint64_t max_bytes) {
  ByteRange whole;
  header = trim_blanks(header);
  if (text::ascii_lower(header.substr(0, 6)) != "bytes=") return whole;
  std::string_view range_text = trim_blanks(header.substr(6));
  if (range_text.find(',') != std::string_view::npos) return whole;
  auto dash = range_text.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = trim_blanks(range_text.substr(0, dash));
  std::string_view last_text = trim_blanks(range_text.substr(dash + 1));

  ByteRange range;
  range.kind = ByteRange::Kind::Partial;
  if (first_text.empty()) {
    // A suffix: the last n bytes.
    auto n = parse_number(last_text);
    if (!n) return whole;
    // Ruling out an empty file here keeps file_size - 1 below from wrapping. A suffix of 200 on
    // 1000 bytes gives 800 to 999.
    if (*n == 0 || file_size == 0) return {ByteRange::Kind::Unsatisfiable, 0, 0};
    range.first = *n >= file_size ? 0 : file_size - *n;
    range.last = file_size - 1;
  } else {
    auto first = parse_number(first_text);
    if (!first) return whole;
    std::optional<std::uint64_t> last;
    if (!last_text.empty()) {
      last = parse_number(last_text);
      if (!last || *last < *first) return whole;
    }
    // This catches an empty file too, so file_size - 1 cannot wrap.
    if (*first >= file_size) return {ByteRange::Kind::Unsatisfiable, 0, 0};
    range.first = *first;
    range.last = last && *last < file_size ? *last : file_size - 1;
  }
  // With first at 500 and a cap of 100, last becomes 599; a cap of 0 means no limit.
  if (max_bytes > 0 && range.last - range.first + 1 > max_bytes) range.last = range.first + max_bytes - 1;
  return range;
}

std::string content_range(const ByteRange& range, std::uint64_t file_size) {
  if (range.kind == ByteRange::Kind::Partial)
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(file_size);
  return "bytes */" + std::to_string(file_size);
}

}  // namespace nolu::shell::assets
