// The JSON text reader and writer: number forms, float layout, escapes, syntax errors.
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/test_env.h"

#include "ipc/json.h"
#include "ipc/record.h"
#include "ipc/task_records.h"

namespace nolu::ipc {
namespace {

// The spelling of a literal picks its kind: a fraction or exponent makes a float, otherwise it is
// an integer if it fits in 64 bits. So 5 is unsigned, 5.0 and 1e3 are floats, and
// 18446744073709551616, one past the unsigned maximum, falls back to a float.
TEST(JsonNumbers, LiteralsKeepTheirForm) {
  auto v = parse_command_args(R"({"u":5,"neg":-1,"f":5.0,"e":1e3,"z":-0,"min":-9223372036854775808,)"
                              R"("big":18446744073709551616,"max":18446744073709551615,"under":-9223372036854775809})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  // is_number_integer is also true for unsigned values, so the second half is needed to show that
  // -1 is held as signed.
  EXPECT_TRUE((*v)["neg"].is_number_integer() && !(*v)["neg"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  // An integer has no negative zero; reading -0 as a float is what keeps its sign.
  ASSERT_TRUE((*v)["z"].is_number_float());
  EXPECT_TRUE(std::signbit((*v)["z"].get<double>()));
  EXPECT_EQ((*v)["min"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE((*v)["big"].is_number_float());
  EXPECT_TRUE((*v)["max"].is_number_unsigned());
  // One below the smallest signed 64-bit value, so it falls back to a float just as "big" does at
  // the upper end.
  EXPECT_TRUE((*v)["under"].is_number_float());
}

TEST(JsonNumbers, UnderflowIsZeroAndOverflowIsAnError) {
  auto tiny = parse_json_text("1e-400");
  ASSERT_TRUE(tiny.ok()) << tiny.error();
  EXPECT_EQ(tiny->get<double>(), 0.0);
  // Zero times any power of ten is zero, so a huge exponent alone is not an overflow.
  EXPECT_TRUE(parse_json_text("0e999").ok());
  auto huge = parse_json_text("[1e400]");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().rfind("number out of range at line 1 column", 0), 0u) << huge.error();
}

// The lenient reader keeps 4 for "b", the later value. Written keys follow byte order, which puts
// "B" (0x42) before "a" (0x61).
TEST(JsonNumbers, ArgumentObjectKeepsLastDuplicateInByteOrder) {
  auto v = parse_command_args(R"({"b":1,"a":2,"B":3,"b":4})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_json(*v), R"({"B":3,"a":2,"b":4})");
  auto strict = parse_json_text(R"({"b":1,"b":2})");
  ASSERT_FALSE(strict.ok());
  // Column 10 is the closing quote of the second "b": the strict reader objects once the key is
  // read, before its value.
  EXPECT_EQ(strict.error(), "duplicate field `b` at line 1 column 10");
}

// One row of the layout table. The value is held as a double and narrowed to float first when
// is_f32 is set.
struct FloatCase {
  double value;
  bool is_f32;
  const char* text;
};

// Whole numbers get ".0" so that they read back as floats. The switch to an exponent depends on
// the width: a double is plain up to 1e15 and from 1e-5, a float up to 1e12 and from 1e-6. A
// positive exponent is written with its plus sign.
TEST(JsonFloats, LayoutTable) {
  const FloatCase cases[] = {
      {0.1, true, "0.1"},
      {0.8, true, "0.8"},
      {0.1, false, "0.1"},
      {123.0, false, "123.0"},
      {2.0, false, "2.0"},
      {-0.0, false, "-0.0"},
      {0.0, true, "0.0"},
      {100.0, true, "100.0"},
      {1e15, false, "1000000000000000.0"},
      {1e16, false, "1e+16"},
      {1.5e-7, false, "1.5e-7"},
      {1e-5, false, "0.00001"},
      {9.9e-6, false, "9.9e-6"},
      {1e12, true, "1000000000000.0"},
      {1e13, true, "1e+13"},
      {1e-6, true, "0.000001"},
      {1e-7, true, "1e-7"},
      {1.25e20, false, "1.25e+20"},
      {-2.5e-9, false, "-2.5e-9"},
      {29.97, false, "29.97"},
      {1.7976931348623157e308, false, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    // The cast matters: the float nearest 0.1, widened to double, would need many more digits,
    // while the shortest text that identifies it as a float is 0.1.
    std::string text = c.is_f32 ? format_f32(static_cast<float>(c.value)) : format_f64(c.value);
    EXPECT_EQ(text, c.text) << c.value << (c.is_f32 ? " (f32)" : " (f64)");
  }
  // JSON has no spelling for NaN or infinity, so both become null.
  EXPECT_EQ(format_f64(std::nan("")), "null");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(write_json(Json(std::nan(""))), "null");
  // An f32 given 1e39 reads as infinity and is written null.
  auto big = read_value<float>(Json(1e39));
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(std::isinf(*big));
  EXPECT_EQ(write_text(*big), "null");
  // As a double this lies slightly above the largest float, but it rounds to that float and not to
  // infinity. Together with 1e39 it pins both sides of the limit.
  auto edge = read_value<float>(Json(3.4028235e38));
  ASSERT_TRUE(edge.ok());
  EXPECT_FALSE(std::isinf(*edge));
}

// Writes each sample and demands the very same double back, with no tolerance. The samples include
// 5e-324, the smallest positive double, and 1e22, which is written with an exponent.
TEST(JsonFloats, ShortestDigitsReadBackExactly) {
  const double samples[] = {0.3, 1.0 / 3.0, 2.0 / 3.0 * 1e-3, 123456.789, 5e-324, 4.35, 1e22};
  for (double d : samples) {
    auto back = parse_json_text(format_f64(d));
    ASSERT_TRUE(back.ok()) << format_f64(d);
    EXPECT_EQ(back->get<double>(), d);
  }
}

// GTK sets the user's locale; numbers must not follow its decimal comma. The test makes
// a German locale of its own with localedef, so it runs on machines that ship none.
TEST(JsonFloats, IndependentOfTheCLocale) {
  nolu::testing::TempDir dir;
  nolu::testing::ScopedEnv env;
  // glibc looks for locales in LOCPATH, so this must be set before setlocale is called below.
  env.set("LOCPATH", dir.path().string());
  auto made = nolu::process::run({"localedef", "-i", "de_DE", "-f", "UTF-8", (dir.path() / "de_DE.UTF-8").string()});
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string that old points to.
  std::string saved = old ? old : "C";
  // Whether the locale loads decides the matter, not the outcome of localedef. A failed setlocale
  // changes nothing, so skipping here needs no restore.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma could be made: " << (made.ok() ? made->err : made.error());
  }
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 1.5);
  EXPECT_STREQ(printed, "1,5");  // the locale is really in force
  // EXPECT and not ASSERT, as this runs under the German locale: a failed ASSERT would return
  // before the locale is put back.
  EXPECT_EQ(format_f64(1.5), "1.5");
  auto v = parse_json_text("29.97");
  // Restored before the ASSERT below, which returns on failure and would leave the comma locale on
  // for the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->get<double>(), 29.97);
}

TEST(JsonStrings, Escapes) {
  std::string raw = "q\" b\\ \b\t\n\f\r \x01\x1f / \x7f é 中";
  // Control characters with a short escape use it, the others get four lowercase hex digits. The
  // slash, 0x7f and non-ASCII characters pass unescaped.
  EXPECT_EQ(write_json(Json(raw)), "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f / \x7f é 中\"");
  auto back = parse_json_text(write_json(Json(raw)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->get<std::string>(), raw);
  // The reader also takes forms the writer does not use here: an escaped slash, and a surrogate
  // pair, whose two halves join into one character.
  auto escaped = parse_json_text(R"("\u00e9\/\ud83d\ude00")");
  ASSERT_TRUE(escaped.ok()) << escaped.error();
  EXPECT_EQ(escaped->get<std::string>(), "é/😀");
  // A path that is not UTF-8 is written readable, its bad byte as U+FFFD.
  std::string written =
      write_json(Json(std::string("/a\xff"
                                  "b")));
  // EF BF BD is U+FFFD in UTF-8. The literals are split before "b" because b is a hex digit and
  // would be drawn into the escape before it.
  EXPECT_EQ(written,
            "\"/a\xef\xbf\xbd"
            "b\"");
  EXPECT_TRUE(parse_json_text(written).ok());
  // So is a key (a tag name read from a file).
  EXPECT_EQ(write_json(Json{{std::string("caf\xe9"), 1}}), "{\"caf\xef\xbf\xbd\":1}");
}

// An input and its whole error text, position included. The input is a C string, so it ends at its
// first NUL.
struct SyntaxCase {
  const char* text;
  const char* error;
};

TEST(JsonSyntax, ErrorTexts) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"[x]", "expected value at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\n\n  [1,\n 2,,]", "expected value at line 4 column 4"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_text(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error(), c.error) << "input: " << c.text;
  }
}

// The 128th open bracket fails as soon as it is met, hence column 128, before any closing bracket
// is read.
TEST(JsonSyntax, RecursionLimitIs127OpenContainers) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_text(ok).ok());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  auto v = parse_json_text(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 128");
  // The same limit holds inside a record, also for skipped unknown keys.
  auto nested = [](int depth) {
    return R"({"task_id":"t","input_path":"i","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // The record's own brace uses one level, so 126 brackets make 127 open containers and 127
  // brackets go one over.
  EXPECT_TRUE(read_text<VideoConversionArgs>(nested(126)).ok());
  auto rec = read_text<VideoConversionArgs>(nested(127));
  ASSERT_FALSE(rec.ok());
  EXPECT_EQ(rec.error().rfind("recursion limit exceeded at line 1", 0), 0u) << rec.error();
}

}  // namespace
}  // namespace nolu::ipc
