/*
 * Reads JSON text by pulling one token at a time from a byte index, and converts between Json, the
 * ordered Content buffer and the phrases used in error texts. scalar() starts a value: it consumes
 * a plain one but stops before a bracket. The caller then runs open_container, loops over next_key
 * and colon, or next_element, until the closing bracket is seen, and finishes with eat and
 * close_container. capture and parse_json are two such recursive loops with different targets. The
 * shared state is index_ and depth_, and a syntax error leaves both where reading stopped, without
 * unwinding.
 */
#include "ipc/json_text.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"

namespace nolu::ipc::detail {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value's text inside an error: quotes, backslashes and control characters escaped.
std::string quoted_for_error(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// The power of ten of a decimal literal's first significant digit, or nullopt for zero.
std::optional<long long> leading_exponent(std::string_view literal) {
  if (!literal.empty() && literal[0] == '-') literal.remove_prefix(1);
  std::size_t e_pos = literal.find_first_of("eE");
  std::string_view mantissa = literal.substr(0, e_pos);
  std::size_t point = mantissa.find('.');
  std::string_view int_part = mantissa.substr(0, point);
  std::string_view frac_part = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
  std::optional<long long> exp10;
  std::size_t first_int = int_part.find_first_not_of('0');
  if (first_int != std::string_view::npos) {
    exp10 = static_cast<long long>(int_part.size() - 1 - first_int);
  } else {
    std::size_t first_frac = frac_part.find_first_not_of('0');
    if (first_frac == std::string_view::npos) return std::nullopt;
    // With "0.0012e5" the first nonzero fraction digit is at index 2, giving -3; the exponent 5
    // then makes the result 2, as the value is 1.2e2.
    exp10 = -static_cast<long long>(first_frac + 1);
  }
  long long exponent = 0;
  if (e_pos != std::string_view::npos) {
    std::string_view rest = literal.substr(e_pos + 1);
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
      negative = rest[0] == '-';
      rest.remove_prefix(1);
    }
    for (char c : rest) {
      // Digits are dropped once the exponent reaches a billion, so a very long exponent cannot
      // overflow long long. parse_number looks only at whether the result is above zero.
      if (exponent < 1000000000) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  return *exp10 + exponent;
}

}  // namespace

// Arrays and objects are named by kind alone, as a Scalar holds none of their items. Floats go
// through format_f64, so 5.0 stays distinct from the integer 5.
std::string describe_unexpected(const Scalar& v) {
  switch (v.kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return v.b ? "boolean `true`" : "boolean `false`";
    case Kind::kU64: return fmt::format("integer `{}`", v.u);
    case Kind::kI64: return fmt::format("integer `{}`", v.i);
    case Kind::kF64: return "floating point `" + format_f64(v.f) + "`";
    case Kind::kString: return "string " + quoted_for_error(v.s);
    case Kind::kSeq: return "sequence";
    case Kind::kMap: return "map";
  }
  return "null";
}

std::string invalid_type(const Scalar& v, std::string_view expected) {
  return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Scalar& v, std::string_view expected) {
  return "invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

Content content_from_json(const Json& value) {
  Content c;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary: c.scalar.kind = Kind::kNull; break;
    case Json::value_t::boolean:
      c.scalar.kind = Kind::kBool;
      c.scalar.b = value.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      c.scalar.kind = Kind::kU64;
      c.scalar.u = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_integer: {
      auto i = value.get<std::int64_t>();
      // A Json built from a signed integer can hold 5 as number_integer. It becomes kU64, as
      // parse_number would make it, so kI64 stands for negative numbers alone and a number has one
      // form whichever way it arrived.
      if (i >= 0) {
        c.scalar.kind = Kind::kU64;
        c.scalar.u = static_cast<std::uint64_t>(i);
      } else {
        c.scalar.kind = Kind::kI64;
        c.scalar.i = i;
      }
      break;
    }
    case Json::value_t::number_float:
      c.scalar.kind = Kind::kF64;
      c.scalar.f = value.get<double>();
      break;
    case Json::value_t::string:
      c.scalar.kind = Kind::kString;
      c.scalar.s = value.get_ref<const std::string&>();
      break;
    case Json::value_t::array:
      c.scalar.kind = Kind::kSeq;
      c.items.reserve(value.size());
      for (const auto& item : value) c.items.push_back(content_from_json(item));
      break;
    case Json::value_t::object:
      c.scalar.kind = Kind::kMap;
      c.members.reserve(value.size());
      for (const auto& [key, member] : value.items()) c.members.emplace_back(key, content_from_json(member));
      break;
  }
  return c;
}

Json json_from_content(const Content& c) {
  switch (c.scalar.kind) {
    case Kind::kNull: return nullptr;
    case Kind::kBool: return c.scalar.b;
    case Kind::kU64: return c.scalar.u;
    case Kind::kI64: return c.scalar.i;
    case Kind::kF64: return c.scalar.f;
    case Kind::kString: return c.scalar.s;
    case Kind::kSeq: {
      // Starting from array() rather than a default Json keeps an empty list as [] instead of
      // null; object() below does the same for {}.
      Json out = Json::array();
      for (const auto& item : c.items) out.push_back(json_from_content(item));
      return out;
    }
    case Kind::kMap: {
      Json out = Json::object();
      for (const auto& [key, member] : c.members) out[key] = json_from_content(member);
      return out;
    }
  }
  return nullptr;
}

// ---- TextReader ----

std::string TextReader::position_suffix(std::size_t at) const {
  // error_peek passes index_ + 1, which lies past the end once the text is used up; clamping makes
  // such an error name the last byte.
  at = std::min(at, text_.size());
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // at counts the bytes up to and including the named one, so the difference is already a column
  // from 1. Directly after a line break it is 0.
  return fmt::format(" at line {} column {}", line, at - line_start);
}

std::string TextReader::error_here(std::string_view message) const {
  return std::string(message) + position_suffix(index_);
}

std::string TextReader::error_peek(std::string_view message) const {
  return std::string(message) + position_suffix(index_ + 1);
}

// Skipping moves index_ for good, so an error_peek made after this call names the next byte that
// is not whitespace.
std::optional<char> TextReader::peek_byte() {
  while (index_ < text_.size() && is_ws(text_[index_])) ++index_;
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

// rest excludes the letter the caller has consumed. A wrong byte is consumed before the error is
// built, so "nulx" fails at column 4. A letter after a complete word is left for the next token
// check.
Status TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return err(error_here("EOF while parsing a value"));
    char c = text_[index_++];
    if (c != expected) return err(error_here("expected ident"));
  }
  return {};
}

Status TextReader::parse_hex4(std::uint32_t& out) {
  out = 0;
  if (index_ + 4 > text_.size()) {
    index_ = text_.size();
    return err(error_here("EOF while parsing a string"));
  }
  for (int k = 0; k < 4; ++k) {
    char c = text_[index_++];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return err(error_here("invalid escape"));
    }
    out = out * 16 + digit;
  }
  return {};
}

Result<std::string> TextReader::parse_string() {
  std::string out;
  while (true) {
    if (index_ >= text_.size()) return err(error_here("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      ++index_;
      return out;
    }
    if (c < 0x20) {
      ++index_;
      return err(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c == '\\') {
      ++index_;
      if (index_ >= text_.size()) return err(error_here("EOF while parsing a string"));
      char e = text_[index_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t n1 = 0;
          NOLU_TRY(parse_hex4(n1));
          if (n1 >= 0xDC00 && n1 <= 0xDFFF) return err(error_here("lone leading surrogate in hex escape"));
          if (n1 >= 0xD800 && n1 <= 0xDBFF) {
            if (index_ >= text_.size()) return err(error_here("EOF while parsing a string"));
            if (text_[index_] != '\\') {
              ++index_;
              return err(error_here("unexpected end of hex escape"));
            }
            ++index_;
            if (index_ >= text_.size()) return err(error_here("EOF while parsing a string"));
            if (text_[index_] != 'u') {
              ++index_;
              return err(error_here("unexpected end of hex escape"));
            }
            ++index_;
            std::uint32_t n2 = 0;
            NOLU_TRY(parse_hex4(n2));
            if (n2 < 0xDC00 || n2 > 0xDFFF) return err(error_here("lone leading surrogate in hex escape"));
            n1 = 0x10000 + ((n1 - 0xD800) << 10) + (n2 - 0xDC00);
          }
          text::append_utf8(out, static_cast<char32_t>(n1));
          break;
        }
        default: return err(error_here("invalid escape"));
      }
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++index_;
      continue;
    }
    // Decoding moves a copy, so on failure index_ is still at the lead byte and the error names
    // it. On success the bytes from index_ to pos are one character and are copied as they are.
    std::size_t pos = index_;
    char32_t cp = 0;
    if (!text::decode_utf8(text_, pos, cp)) {
      ++index_;
      return err(error_here("invalid unicode code point"));
    }
    out.append(text_.substr(index_, pos - index_));
    index_ = pos;
  }
}

// First checks the JSON grammar byte by byte, then converts the literal. The check cannot be left
// to from_chars, which also takes forms JSON forbids, such as "01" or "1.". The caller must have
// seen '-' or a digit at index_.
Result<Scalar> TextReader::parse_number() {
  std::size_t start = index_;
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  auto need_digit = [&]() -> Status {
    if (index_ >= text_.size()) return err(error_peek("EOF while parsing a value"));
    if (!is_digit(text_[index_])) return err(error_peek("invalid number"));
    return {};
  };
  NOLU_TRY(need_digit());
  bool is_float = false;
  if (text_[index_] == '0') {
    ++index_;
    if (index_ < text_.size() && is_digit(text_[index_])) return err(error_peek("invalid number"));
  } else {
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  if (index_ < text_.size() && text_[index_] == '.') {
    is_float = true;
    ++index_;
    NOLU_TRY(need_digit());
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    is_float = true;
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    NOLU_TRY(need_digit());
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  std::string_view literal = text_.substr(start, index_ - start);
  Scalar v;
  if (!is_float) {
    // The sign is taken off to parse into the unsigned form, which also holds 9223372036854775808,
    // the magnitude of the smallest signed value.
    std::string_view digits = negative ? literal.substr(1) : literal;
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) {
      if (!negative) {
        v.kind = Kind::kU64;
        v.u = magnitude;
        return v;
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        v.kind = Kind::kI64;
        // That magnitude does not fit int64_t, so it cannot be cast and negated like the others.
        v.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        return v;
      }
    }
    // "-0" and integers beyond both integer forms are floats.
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports too large and too small alike and leaves value untouched. The power of
    // ten tells them apart: "1e400" gives 400 and fails, "1e-400" gives -400 and becomes zero with
    // the literal's sign.
    auto exponent = leading_exponent(literal);
    if (exponent && *exponent > 0) return err(error_here("number out of range"));
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != literal.data() + literal.size()) {
    return err(error_here("invalid number"));
  }
  v.kind = Kind::kF64;
  v.f = value;
  return v;
}

Result<Scalar> TextReader::scalar() {
  auto next = peek_byte();
  if (!next) return err(error_peek("EOF while parsing a value"));
  Scalar v;
  switch (*next) {
    case 'n':
      eat();
      NOLU_TRY(parse_ident("ull"));
      v.kind = Kind::kNull;
      return v;
    case 't':
      eat();
      NOLU_TRY(parse_ident("rue"));
      v.kind = Kind::kBool;
      v.b = true;
      return v;
    case 'f':
      eat();
      NOLU_TRY(parse_ident("alse"));
      v.kind = Kind::kBool;
      v.b = false;
      return v;
    case '"': {
      eat();
      NOLU_ASSIGN_OR_RETURN(v.s, parse_string());
      v.kind = Kind::kString;
      return v;
    }
    // The bracket stays unconsumed, because open_container checks the depth before eating it.
    case '[': v.kind = Kind::kSeq; return v;
    case '{': v.kind = Kind::kMap; return v;
    default:
      if (*next == '-' || is_digit(*next)) return parse_number();
      return err(error_peek("expected value"));
  }
}

// When the next value is not null only whitespace is consumed, so the caller can go on with
// scalar(). Another word starting with 'n' is an error, as no other JSON value begins so.
Result<bool> TextReader::take_null() {
  auto next = peek_byte();
  if (next && *next == 'n') {
    eat();
    NOLU_TRY(parse_ident("ull"));
    return true;
  }
  return false;
}

Status TextReader::open_container() {
  // Checked before the increment, so 127 nested containers open and the 128th fails. The limit
  // also bounds the recursion of capture and parse_json.
  if (depth_ >= kMaxDepth) return err(error_peek("recursion limit exceeded"));
  ++depth_;
  eat();
  return {};
}

// The caller sets first to true before an object's first key, and it is cleared here. In {"a":1,}
// the comma is eaten and the '}' behind it reported; a proper closing '}' is left for the caller
// to eat.
Result<std::optional<std::string>> TextReader::next_key(bool& first) {
  auto next = peek_byte();
  if (!next) return err(error_peek("EOF while parsing an object"));
  if (*next == '}') return std::optional<std::string>{};
  // A comma counts as a separator only after a member; in {,} it falls through and fails as a key
  // that is not a string.
  if (*next == ',' && !first) {
    eat();
    next = peek_byte();
  } else if (first) {
    first = false;
  } else {
    return err(error_peek("expected `,` or `}`"));
  }
  if (!next) return err(error_peek("EOF while parsing a value"));
  if (*next == '"') {
    eat();
    NOLU_ASSIGN_OR_RETURN(std::string key, parse_string());
    return std::optional<std::string>{std::move(key)};
  }
  if (*next == '}') return err(error_peek("trailing comma"));
  return err(error_peek("key must be a string"));
}

Status TextReader::colon() {
  auto next = peek_byte();
  if (!next) return err(error_peek("EOF while parsing an object"));
  if (*next != ':') return err(error_peek("expected `:`"));
  eat();
  return {};
}

// Works like next_key but does not check what an element starts with: for [,1] it returns true and
// the scalar() that follows fails with "expected value".
Result<bool> TextReader::next_element(bool& first) {
  auto next = peek_byte();
  if (!next) return err(error_peek("EOF while parsing a list"));
  if (*next == ']') return false;
  if (*next == ',' && !first) {
    eat();
    next = peek_byte();
  } else if (first) {
    first = false;
  } else {
    return err(error_peek("expected `,` or `]`"));
  }
  if (!next) return err(error_peek("EOF while parsing a value"));
  if (*next == ']') return err(error_peek("trailing comma"));
  return true;
}

Status TextReader::end_object() {
  auto next = peek_byte();
  if (!next) return err(error_peek("EOF while parsing an object"));
  if (*next == '}') {
    eat();
    close_container();
    return {};
  }
  if (*next == ',') return err(error_peek("trailing comma"));
  return err(error_peek("trailing characters"));
}

Status TextReader::end_array() {
  auto next = peek_byte();
  if (!next) return err(error_peek("EOF while parsing a list"));
  if (*next == ']') {
    eat();
    close_container();
    return {};
  }
  if (*next == ',') {
    // The comma is eaten to see what follows: [1,] fails at the ']' as a trailing comma, while in
    // [1,2] read for one element the error names the 2.
    eat();
    auto after = peek_byte();
    if (after && *after == ']') return err(error_peek("trailing comma"));
  }
  return err(error_peek("trailing characters"));
}

// With {"a":1} read up to the 1, error_here would name column 6; after this call it names column
// 7. Any other next byte is left in place, and no error is raised here.
void TextReader::settle(char closing) {
  auto next = peek_byte();
  if (next && *next == closing) {
    eat();
    close_container();
  }
}

Status TextReader::skip_value() {
  // The value is captured and dropped, so ignored data must still be well formed and within the
  // depth limit.
  NOLU_ASSIGN_OR_RETURN(Content ignored, capture());
  (void)ignored;
  return {};
}

Result<Content> TextReader::capture() {
  Content c;
  NOLU_ASSIGN_OR_RETURN(c.scalar, scalar());
  if (c.scalar.kind == Kind::kSeq) {
    NOLU_TRY(open_container());
    bool first = true;
    while (true) {
      NOLU_ASSIGN_OR_RETURN(bool more, next_element(first));
      if (!more) break;
      NOLU_ASSIGN_OR_RETURN(Content item, capture());
      c.items.push_back(std::move(item));
    }
    // next_element stopped at the ']' without consuming it, so it is eaten here and the depth
    // lowered to match open_container.
    eat();
    close_container();
  } else if (c.scalar.kind == Kind::kMap) {
    NOLU_TRY(open_container());
    bool first = true;
    while (true) {
      NOLU_ASSIGN_OR_RETURN(auto key, next_key(first));
      if (!key) break;
      NOLU_TRY(colon());
      NOLU_ASSIGN_OR_RETURN(Content member, capture());
      // Appended without a search for the key, which keeps duplicates and their order.
      c.members.emplace_back(std::move(*key), std::move(member));
    }
    eat();
    close_container();
  }
  return c;
}

Result<Json> TextReader::parse_json(bool duplicates_fail) {
  NOLU_ASSIGN_OR_RETURN(Scalar v, scalar());
  switch (v.kind) {
    // Parentheses matter in these returns: braces could pick Json's initializer-list constructor
    // and wrap the value in an array.
    case Kind::kNull: return Json(nullptr);
    case Kind::kBool: return Json(v.b);
    case Kind::kU64: return Json(v.u);
    case Kind::kI64: return Json(v.i);
    case Kind::kF64: return Json(v.f);
    case Kind::kString: return Json(std::move(v.s));
    case Kind::kSeq: {
      NOLU_TRY(open_container());
      Json out = Json::array();
      bool first = true;
      while (true) {
        NOLU_ASSIGN_OR_RETURN(bool more, next_element(first));
        if (!more) break;
        NOLU_ASSIGN_OR_RETURN(Json item, parse_json(duplicates_fail));
        out.push_back(std::move(item));
      }
      eat();
      close_container();
      return out;
    }
    case Kind::kMap: {
      NOLU_TRY(open_container());
      Json out = Json::object();
      bool first = true;
      while (true) {
        NOLU_ASSIGN_OR_RETURN(auto key, next_key(first));
        if (!key) break;
        // Tested right after the key, before the colon and the value: in {"a":1,"a":2} the error
        // names column 10, the closing quote of the second key.
        if (duplicates_fail && out.contains(*key)) return err(error_here("duplicate field `" + *key + "`"));
        NOLU_TRY(colon());
        NOLU_ASSIGN_OR_RETURN(Json member, parse_json(duplicates_fail));
        // Assignment replaces an earlier member, so with duplicates_fail false {"a":1,"a":2} gives
        // {"a":2}.
        out[*key] = std::move(member);
      }
      eat();
      close_container();
      return out;
    }
  }
  return Json(nullptr);
}

Status TextReader::end_of_text() {
  // Tests whether a byte is there, not its value, so a NUL after the value is rejected too.
  if (peek_byte()) return err(error_peek("trailing characters"));
  return {};
}

}  // namespace nolu::ipc::detail
