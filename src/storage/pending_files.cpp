/*
 * Puts paths on record with one autocommitted statement per call, so a note is stored once
 * note_pending_file returns, before its caller creates the file.
 */
#include "storage/pending_files.h"

#include "storage/db.h"

namespace nolu::storage {

std::string pending_files_table_def() {
  return "CREATE TABLE IF NOT EXISTS \"pending_temporary_files\" ( \"id\" integer NOT NULL PRIMARY KEY "
         "AUTOINCREMENT, \"path\" text NOT NULL UNIQUE, \"created_at\" integer NOT NULL )";
}

Status PendingFilesStore::note_pending_file(std::string_view path) const {
  // Noting a path again keeps the first row with its id and created_at, so its place in the list
  // stays.
  NOLU_TRY(
      pool_->execute("INSERT INTO \"pending_temporary_files\" (\"path\", \"created_at\") VALUES (?, ?) "
                     "ON CONFLICT (\"path\") DO NOTHING",
                     {path, now_ms()}));
  return {};
}

Status PendingFilesStore::forget_pending_file(std::string_view path) const {
  // Succeeds when no row has the path, as the delete count is not looked at.
  NOLU_TRY(pool_->execute("DELETE FROM \"pending_temporary_files\" WHERE \"path\" = ?", {path}));
  return {};
}

Result<std::vector<std::string>> PendingFilesStore::list_pending_files() const {
  NOLU_ASSIGN_OR_RETURN(auto rows,
                        pool_->fetch_all("SELECT \"path\" FROM \"pending_temporary_files\" ORDER BY \"id\""));
  std::vector<std::string> paths;
  for (const Row& row : rows) {
    NOLU_ASSIGN_OR_RETURN(std::string path, row.get_text("path"));
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace nolu::storage
