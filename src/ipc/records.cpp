// The registry: every record by name.
#include "ipc/command_records.h"
#include "ipc/media_records.h"
#include "ipc/record.h"
#include "ipc/record_registry.h"
#include "ipc/result_records.h"
#include "ipc/task_records.h"

namespace nolu::ipc {

// ---------------------------------------------------------------- registry

namespace {

// Written as the product writes it: a request with its check of required floats.
template <class T>
Result<std::string> write_as_stored(const T& record) {
  return write_text(record);
}
template <>
Result<std::string> write_as_stored(const MediaTaskRequest& request) {
  return write_media_task_request(request);
}

// Read in place (not through read_text<T>, whose Result<T> would add code for every record).
template <class T>
Result<std::string> text_round_trip(std::string_view text) {
  T record{};
  NOLU_TRY(detail::read_text_into(text, detail::codec<T>(), &record));
  return write_as_stored(record);
}

template <class T>
Result<std::string> value_round_trip(const Json& value) {
  T record{};
  NOLU_TRY(detail::read_value_into(value, detail::codec<T>(), &record));
  return write_as_stored(record);
}

}  // namespace

const std::vector<RecordEntry>& record_entries() {
#define NOLU_IPC_ENTRY(T) RecordEntry{#T, &text_round_trip<T>, &value_round_trip<T>},
  static const std::vector<RecordEntry> entries = {NOLU_IPC_RECORDS(NOLU_IPC_ENTRY)};
#undef NOLU_IPC_ENTRY
  return entries;
}

const RecordEntry* find_record_entry(std::string_view name) {
  for (const auto& e : record_entries()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace nolu::ipc
