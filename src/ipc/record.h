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
// std::string, bool, std::uint32_t, std::uint64_t, std::int64_t, double, float (read as a number,
// then narrowed), std::vector<X> and std::optional<X> of those and of records. Error texts follow
// one table, e.g. "invalid type: floating point `5.0`, expected u32",
// "invalid value: integer `-1`, expected u32", "missing field `task_id`".
//
// The templates are instantiated in the library for every record, for std::optional and
// std::vector of every record, and for the primitive types above (see record_codec.h to add more).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/json.h"

namespace nolu::ipc {

template <class T>
Result<T> read_text(std::string_view text);

template <class T>
Result<T> read_value(const Json& value);

template <class T>
std::string write_text(const T& record);

template <class T>
Json write_value(const T& record);

}  // namespace nolu::ipc
