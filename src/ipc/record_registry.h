// Every record by its C++ name, read and written back as text the way the product writes it (a
// media task request as write_media_task_request stores it, refusing non-finite required
// floats): the developer runner's `record` command and the tests use it to reach any record
// without naming its type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ipc/json_fwd.h"

namespace nolu::ipc {

struct RecordEntry {
  std::string_view name;
  // Reads the record from JSON text and writes it back.
  Result<std::string> (*from_text)(std::string_view text);
  // Reads the record from a parsed value and writes it back.
  Result<std::string> (*from_value)(const Json& value);
};

const std::vector<RecordEntry>& record_entries();
const RecordEntry* find_record_entry(std::string_view name);

}  // namespace nolu::ipc
