#include "base/text.h"

#include <gtest/gtest.h>

namespace nolu {
namespace {

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("\u3000\u00a0 a b\t\u2029\u0085"), "a b");
  EXPECT_EQ(text::trim("\u200b x"), "\u200b x");  // zero-width space is not White_Space
  EXPECT_EQ(text::trim_start("  x "), "x ");
  EXPECT_EQ(text::trim_end("  x \u3000"), "  x");
  EXPECT_EQ(text::trim(""), "");
  EXPECT_EQ(text::trim("\xff "), "\xff");
}

TEST(Text, TruncateEndsOnACharacterBoundary) {
  std::string s =
      "ab"
      "\xe4\xbd\xa0";  // "ab你"
  EXPECT_EQ(text::truncate_utf8(s, 5), s);
  EXPECT_EQ(text::truncate_utf8(s, 4), "ab");
  EXPECT_EQ(text::truncate_utf8(s, 2), "ab");
  EXPECT_EQ(text::truncate_utf8(s, 0), "");
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(text::is_valid_utf8("héllo 你好"));
  EXPECT_FALSE(text::is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(text::is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_EQ(text::to_valid_utf8("a\xffz"), "a\xef\xbf\xbdz");
}

// URL paths and database URLs: only a "%" with two hexadecimal digits is an escape; the rest,
// a "%" at the very end or before a non-digit included, is kept as written.
TEST(Text, PercentDecodeTakesOnlyWholeEscapes) {
  const struct {
    std::string_view in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain/path.txt", "plain/path.txt"},
      {"a%20b", "a b"},
      {"%2F%2f", "//"},
      {"%E4%BD%A0", "\xe4\xbd\xa0"},
      {"100%", "100%"},
      {"%", "%"},
      {"%4", "%4"},
      {"a%4", "a%4"},
      {"%41", "A"},
      {"x%41", "xA"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"%4g", "%4g"},
      {"%2541", "%41"},  // decoded once
      {std::string_view("%00", 3), std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(text::percent_decode(c.in), c.out) << c.in;
}

TEST(Text, HexDigitsOfEitherCase) {
  EXPECT_EQ(text::hex_digit('0'), 0);
  EXPECT_EQ(text::hex_digit('9'), 9);
  EXPECT_EQ(text::hex_digit('a'), 10);
  EXPECT_EQ(text::hex_digit('F'), 15);
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(text::hex_digit(c), std::nullopt) << int(c);
}

}  // namespace
}  // namespace nolu
