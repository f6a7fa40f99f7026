// Reading and writing the records that cross the process boundary.
//
// Two reading paths with one set of rules:
// - read_text: from JSON text (stored queue rows, the single-instance message, the token reply).
//   Members are met in document order, a key given twice fails with "duplicate field `KEY`",
//   and every error ends with " at line L column C".
// - read_value: from an already parsed value (command arguments). Members are met in ascending
//   key order; errors carry no position.
// Writing gives compact text with every key in field order, absent values and non-finite floats
// as null. write_value builds a Json value instead (its objects sort their keys).
//
// T is any record of the ipc headers, and for read_value also the argument types the shell reads:
// std::string, bool, std::uint16_t, std::uint32_t, std::uint64_t, std::int32_t, std::int64_t,
// double, float (read as a number, then narrowed), Json (held unchanged), and std::vector<X>
// and std::optional<X> of those and of records, nested to any depth. Error texts follow one
// table, e.g. "invalid type: floating point `5.0`, expected u32",
// "invalid value: integer `-1`, expected u32", "missing field `task_id`".
//
// This header needs only the forward declaration of Json; include ipc/json.h to use the values.
// All functions are thread-safe (no shared state).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/json_fwd.h"
#include "ipc/record_codec.h"

namespace nolu::ipc {

template <class T>
Result<T> read_text(std::string_view text) {
  T out{};
  NOLU_TRY(detail::read_text_into(text, detail::codec<T>(), &out));
  return out;
}

template <class T>
Result<T> read_value(const Json& value) {
  T out{};
  NOLU_TRY(detail::read_value_into(value, detail::codec<T>(), &out));
  return out;
}

template <class T>
std::string write_text(const T& record) {
  return detail::write_text_of(detail::codec<T>(), &record);
}

template <class T>
detail::JsonFor<T> write_value(const T& record) {
  detail::JsonFor<T> out;
  detail::write_value_of(detail::codec<T>(), &record, out);
  return out;
}

}  // namespace nolu::ipc
