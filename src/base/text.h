// Text helpers shared by every subsystem. Texts are UTF-8 std::strings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolu::text {

// True for the Unicode White_Space code points.
bool is_unicode_space(char32_t c);

// Trims Unicode White_Space at both ends (or one end) of valid UTF-8; bytes that are
// not valid UTF-8 are never trimmed.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view s);

// The longest prefix of at most `max_bytes` bytes that ends on a UTF-8 boundary.
std::string_view truncate_utf8(std::string_view s, std::size_t max_bytes);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Decodes one code point at `pos`; returns false on an invalid sequence.
bool decode_utf8(std::string_view s, std::size_t& pos, char32_t& out);
void append_utf8(std::string& out, char32_t c);

// The blank-separated words of a table's list ("jpg jpeg"), in order; "" has none.
std::vector<std::string_view> words_of(std::string_view words);

// Whether `word` is one of the blank-separated words of `words` (exact, case-sensitive).
bool is_word_of(std::string_view words, std::string_view word);

// The value of one hexadecimal digit, either case.
std::optional<int> hex_digit(char c);

// Decodes every "%XY" escape of two hexadecimal digits (of URL paths and database URLs); a
// "%" without two digits after it stays as written, since a file name may hold one.
std::string percent_decode(std::string_view s);

}  // namespace nolu::text
