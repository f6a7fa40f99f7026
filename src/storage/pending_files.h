// Temporary files the program is writing outside the queue: table
// "pending_temporary_files", one row per file, written before the file is created and
// removed once it has been renamed into place or deleted. A process killed in between
// leaves the row, and the next start-up removes the file (the metadata rewrite's full-size
// hidden copy beside the user's output would otherwise stay for good). Paths are stored as
// given; the store never touches the files.
//
// Threads: blocking and thread-safe; statements run on the store's pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/pool.h"

namespace nolu::storage {

inline constexpr std::string_view kPendingFilesSchemaKey = "pending_temporary_files";
inline constexpr std::int32_t kPendingFilesSchemaVersion = 1;

// CREATE TABLE IF NOT EXISTS "pending_temporary_files" (...).
std::string pending_files_table_def();

class PendingFilesStore {
 public:
  explicit PendingFilesStore(PoolHandle pool) : pool_(std::move(pool)) {}

  // Records a file about to be created (a second note of the same path is one row).
  Status note_pending_file(std::string_view path) const;
  // Forgets it: it was renamed into place or removed.
  Status forget_pending_file(std::string_view path) const;
  // Every recorded path, oldest first.
  Result<std::vector<std::string>> list_pending_files() const;

 private:
  PoolHandle pool_;
};

}  // namespace nolu::storage
