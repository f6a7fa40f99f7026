// Internal: the definitions of the public read/write templates and the macros that
// instantiate them. Each records_*.cpp file instantiates one group of records, so the
// heavy template code is compiled in parallel.
#pragma once

#include <optional>
#include <vector>

#include "ipc/record.h"
#include "ipc/record_desc.h"

namespace nolu::ipc {

template <class T>
Result<T> read_text(std::string_view text) {
  return detail::read_text_with_codec<T>(text);
}
template <class T>
Result<T> read_value(const Json& value) {
  return detail::read_value_with_codec<T>(value);
}
template <class T>
std::string write_text(const T& record) {
  return detail::write_text_with_codec<T>(record);
}
template <class T>
Json write_value(const T& record) {
  return detail::write_value_with_codec<T>(record);
}

}  // namespace nolu::ipc

#define NOLU_IPC_INSTANTIATE(T)                          \
  template Result<T> read_text<T>(std::string_view);     \
  template Result<T> read_value<T>(const Json&);         \
  template std::string write_text<T>(const T&);          \
  template Json write_value<T>(const T&);
#define NOLU_IPC_INSTANTIATE_ALL(T) \
  NOLU_IPC_INSTANTIATE(T) NOLU_IPC_INSTANTIATE(std::optional<T>) NOLU_IPC_INSTANTIATE(std::vector<T>)
