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

}  // namespace
}  // namespace nolu
