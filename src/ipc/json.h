// The JSON value used at the process boundary, and the strict text reader and writer.
//
// Values: nlohmann::json with its default std::map objects, so an object holds each key once in
// ascending byte order of the keys. Numbers keep three forms apart: unsigned 64-bit integers (a
// literal from 0 to 18446744073709551615), signed 64-bit integers (negative literals down to
// -9223372036854775808) and 64-bit floats (any literal with a fraction or an exponent, "-0", and
// integers too large for both integer forms).
//
// None of these functions depends on the C locale (GTK sets it): numbers go through
// std::from_chars and std::to_chars only. All functions are thread-safe (no shared state).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "ipc/json_fwd.h"

namespace nolu::ipc {

// Reads one JSON value from text (RFC 8259, whitespace around it allowed). Strict: a key given
// twice in one object fails with "duplicate field `KEY`". Every error ends with
// " at line L column C" (bytes, lines from 1), e.g. "trailing characters at line 1 column 4".
Result<Json> parse_json_text(std::string_view text);

// Turns the page's argument text into the argument object the commands read from: the same
// syntax and errors as parse_json_text, except that a key given twice keeps its last value.
Result<Json> parse_command_args(std::string_view text);

// Compact JSON text of a value: object keys in the value's (ascending) order, floats in the
// shortest 64-bit form ("2.0", "1e+16", "1.5e-7"), NaN and infinities as null, control
// characters escaped ("\u001f" in lower case), '/', DEL and non-ASCII written unchanged. Bytes
// that are not UTF-8 (in texts and keys) become U+FFFD, so the text always reads back: this is
// the writer for every value bound for the page (unlike nlohmann's dump, it does not throw).
std::string write_json(const Json& value);

// The same layout for one float of either width (used by the record writers and error texts).
std::string format_f64(double value);
std::string format_f32(float value);

}  // namespace nolu::ipc
