// Internal: the pull reader of JSON text and the ordered buffer ("content") that keeps a value
// aside in document order with duplicate keys kept. Used by the record readers and by
// parse_json_text; not for other subsystems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ipc/json.h"

namespace nolu::ipc::detail {

enum class Kind : std::uint8_t { kNull, kBool, kU64, kI64, kF64, kString, kSeq, kMap };

// One value found where a field is read: scalars carry their value; for an array or object only
// the kind is known (the container itself is not consumed).
struct Scalar {
  Kind kind = Kind::kNull;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string s;
};

// The error texts' description of a value: "null", "boolean `true`", "integer `-1`",
// "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Scalar& v);
std::string invalid_type(const Scalar& v, std::string_view expected);
std::string invalid_value(const Scalar& v, std::string_view expected);

// A JSON value in document order, duplicate keys kept.
struct Content {
  Scalar scalar;  // kind tells what this is; for kSeq/kMap the members below hold the items
  std::vector<Content> items;
  std::vector<std::pair<std::string, Content>> members;
};

Content content_from_json(const Json& value);

// Writing: a string with its quotes and escapes, and a whole value (compact).
void append_quoted(std::string& out, std::string_view text);
void append_json(std::string& out, const Json& value);
// Duplicate keys: the last one wins (as a parsed object keeps them).
Json json_from_content(const Content& content);

// Reads JSON text one token at a time. Positions are byte based: an error "here" names the
// last consumed byte, an error "at the peek" names the next byte.
class TextReader {
 public:
  static constexpr int kMaxDepth = 127;

  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips whitespace; returns the next byte without consuming it, or nullopt at the end.
  std::optional<char> peek_byte();
  void eat() { ++index_; }
  std::size_t index() const { return index_; }

  std::string error_here(std::string_view message) const;  // message + " at line L column C"
  std::string error_peek(std::string_view message) const;

  // A null, bool, number or string is consumed; for '[' or '{' only the kind is returned.
  // Fails with the syntax error when no value starts here.
  Result<Scalar> scalar();
  // Consumes "null" when the next value is null.
  Result<bool> take_null();

  // Containers. open_* consumes the bracket (checking the depth limit).
  Status open_container();
  void close_container() { --depth_; }
  // Object members: returns the next key, or nullopt at '}' (not consumed).
  Result<std::optional<std::string>> next_key(bool& first);
  Status colon();
  // Array elements: true when another element follows (its start is not consumed).
  Result<bool> next_element(bool& first);
  // Consumes the closing bracket as a record reader that has read all it wants.
  Status end_object();
  Status end_array();
  // Before a record error is reported: skip whitespace and consume the closing bracket when it
  // is next, so the position names the place where the reader stopped.
  void settle(char closing);

  // Whole values.
  Status skip_value();
  Result<Content> capture();
  Result<Json> parse_json(bool duplicates_fail);
  // Only whitespace may follow the value.
  Status end_of_text();

 private:
  Result<std::string> parse_string();  // after the opening quote
  Result<Scalar> parse_number();
  Status parse_ident(std::string_view rest);  // after the first letter
  Status parse_hex4(std::uint32_t& out);
  std::string position_suffix(std::size_t at) const;

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = 0;
};

}  // namespace nolu::ipc::detail
