/*
 * Turns JSON text into values and values back into compact text, and fixes how floats are spelled.
 * Parsing sets up a TextReader for each call, reads one value and then requires the end of the
 * text, so "1 2" fails after its first value. Writing appends to one output string by recursion
 * over the value, with floats laid out by format_float and strings and keys escaped by
 * append_quoted. The digits come from to_chars and only their layout is decided here, so a finite
 * double reads back as the same number.
 */
#include <charconv>
#include <cmath>
#include <string>

#include "base/text.h"
#include "ipc/json.h"
#include "ipc/json_text.h"

namespace nolu::ipc {
namespace {

// Shortest round-trip digits and the power of ten of the first digit, from to_chars.
struct Decimal {
  std::string digits;  // no leading or trailing zeros, "0" for zero
  int exponent = 0;
};

// The value must be finite, which format_float checks first: the steps below rely on an 'e' in the
// text. For 1500.0 to_chars gives "1.5e+03", which becomes digits "15" and exponent 3.
template <class F>
Decimal shortest_decimal(F value) {
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // to_chars cannot run out of room and ec needs no check.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  std::size_t e = text.find('e');
  Decimal d;
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  std::string_view exp_text = text.substr(e + 1);
  bool negative = !exp_text.empty() && exp_text[0] == '-';
  // from_chars takes no leading '+', so the sign is read separately and removed.
  if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) exp_text.remove_prefix(1);
  int magnitude = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), magnitude);
  d.exponent = negative ? -magnitude : magnitude;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Plain notation while the first digit's power of ten lies in [min_exp, max_exp], else
// "d.ddde+X" / "de-X". Whole values keep ".0".
template <class F>
std::string format_float(F value, int min_exp, int max_exp) {
  if (!std::isfinite(value)) return "null";
  Decimal d = shortest_decimal(value);
  // signbit also sees the sign of negative zero, which value < 0 would miss: -0.0 is written
  // "-0.0".
  std::string out = std::signbit(value) ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.digits == "0") return out + "0.0";
  if (d.exponent >= min_exp && d.exponent <= max_exp) {
    if (d.exponent >= 0) {
      // Digits before the point. 1500.0 has digits "15" and int_len 4, so two zeros are added;
      // 1234.5 has "12345" and is split after four digits.
      const int int_len = d.exponent + 1;
      if (n <= int_len) {
        out += d.digits;
        out.append(static_cast<std::size_t>(int_len - n), '0');
        out += ".0";
      } else {
        out += d.digits.substr(0, static_cast<std::size_t>(int_len));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(int_len));
      }
    } else {
      out += "0.";
      // 0.00012 has digits "12" and exponent -4, so three zeros go between the point and the
      // digits.
      out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
      out += d.digits;
    }
    return out;
  }
  out += d.digits[0];
  if (n > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  out += std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
  return out;
}

}  // namespace

std::string format_f64(double value) { return format_float(value, -5, 15); }
std::string format_f32(float value) { return format_float(value, -6, 12); }

Result<Json> parse_json_text(std::string_view text) {
  detail::TextReader reader(text);
  NOLU_ASSIGN_OR_RETURN(Json value, reader.parse_json(true));
  NOLU_TRY(reader.end_of_text());
  return value;
}

Result<Json> parse_command_args(std::string_view text) {
  detail::TextReader reader(text);
  NOLU_ASSIGN_OR_RETURN(Json value, reader.parse_json(false));
  NOLU_TRY(reader.end_of_text());
  return value;
}

std::string write_json(const Json& value) {
  std::string out;
  detail::append_json(out, value);
  return out;
}

namespace detail {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Paths from the file system may hold bytes that are not UTF-8; written raw they would make
  // the text unreadable JSON, so such bytes become U+FFFD.
  std::string repaired;
  if (!text::is_valid_utf8(text)) {
    repaired = text::to_valid_utf8(text);
    // repaired is declared outside this block because text now points into it for the rest of the
    // function.
    text = repaired;
  }
  out += '"';
  for (char ch : text) {
    // Unsigned, so that bytes from 0x80 up do not turn negative where char is signed and get taken
    // for control characters below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    // The ".0" or exponent that format_f64 writes makes a finite number read back as a float, not
    // an integer.
    case Json::value_t::number_float: out += format_f64(value.get<double>()); break;
    case Json::value_t::string: append_quoted(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, key);
        out += ':';
        append_json(out, member);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace detail
}  // namespace nolu::ipc
