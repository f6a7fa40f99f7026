/*
 * Checks how a Range header and a resource size become one byte range, and how that range is
 * written back as Content-Range text. A table drives the parser through header forms and edge
 * offsets, and two further tests cover the optional length limit and the text for partial and
 * unsatisfiable results.
 */
#include <gtest/gtest.h>

#include "shell/assets/byte_range.h"

namespace nolu::shell::assets {
namespace {

using Kind = ByteRange::Kind;

// Both offsets are inclusive and are compared only for Partial rows, so the zeros in the other
// rows carry no meaning.
struct RangeCase {
  const char* header;
  std::uint64_t size;
  Kind kind;
  std::uint64_t first;
  std::uint64_t last;
};

TEST(ByteRanges, Table) {
  // A suffix counts from the end: bytes=-200 of 1000 starts at 1000 - 200 = 800. A reversed pair,
  // a list or unknown syntax gives Whole, while a well-formed range starting at or past the size
  // is Unsatisfiable.
  const RangeCase cases[] = {
      {"", 1000, Kind::Whole, 0, 0},
      {"bytes=0-99", 1000, Kind::Partial, 0, 99},
      {"bytes=100-", 1000, Kind::Partial, 100, 999},
      {"bytes=-200", 1000, Kind::Partial, 800, 999},
      {"bytes=-5000", 1000, Kind::Partial, 0, 999},
      {"bytes=900-5000", 1000, Kind::Partial, 900, 999},
      {"BYTES = 10-20 ", 1000, Kind::Whole, 0, 0},
      {" bytes=10-20 ", 1000, Kind::Partial, 10, 20},
      {"bytes=999-999", 1000, Kind::Partial, 999, 999},
      {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=1000-1001", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=20-10", 1000, Kind::Whole, 0, 0},
      {"bytes=0-1,5-6", 1000, Kind::Whole, 0, 0},
      {"bytes=a-b", 1000, Kind::Whole, 0, 0},
      {"items=0-1", 1000, Kind::Whole, 0, 0},
      {"bytes=", 1000, Kind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    ByteRange r = parse_byte_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << "'" << c.header << "'";
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(ByteRanges, LongRangesAreCutToTheLimit) {
  // With a limit of 16 the last offset is 10 + 16 - 1 = 25, while the total stays 100.
  ByteRange r = parse_byte_range("bytes=10-", 100, 16);
  EXPECT_EQ(r.kind, Kind::Partial);
  EXPECT_EQ(r.first, 10u);
  EXPECT_EQ(r.last, 25u);
  EXPECT_EQ(r.length(), 16u);
  EXPECT_EQ(content_range(r, 100), "bytes 10-25/100");
  // Within the limit nothing changes.
  EXPECT_EQ(parse_byte_range("bytes=0-15", 100, 16).last, 15u);
}

TEST(ByteRanges, ContentRangeTexts) {
  EXPECT_EQ(content_range(parse_byte_range("bytes=0-1023", 4096), 4096), "bytes 0-1023/4096");
  EXPECT_EQ(content_range(parse_byte_range("bytes=5000-", 4096), 4096), "bytes */4096");
}

}  // namespace
}  // namespace nolu::shell::assets
