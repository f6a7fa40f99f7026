// Storage start-up: opens the pool, brings every store to its current schema, repairs
// tasks that an earlier run left unfinished, and hands the stores on the pool to its caller
// (which publishes them, see stores.h).
//
//   1. init_db                 failure: "failed to init db"; the file must also pass
//                              PRAGMA quick_check (a damaged one fails with SQLite's
//                              "(code: 11)" text)
//   2. init_media_queue        "failed to init media_queue" (versions 1 and 2 gain their
//                              columns in place; an absent version retires the table)
//   3. init_task_history       "failed to init task_history"
//   4. init_updater_guard      "failed to init updater_guard"
//      init_pending_files      "failed to init pending_temporary_files" (created when
//                              absent, under its own version)
//      then each table must have every column the migrations make (run for the purpose on
//      a scratch database in memory), with the same type affinity, NOT NULL and key place:
//      a column missing or declared otherwise is damage, "failed to init db" with SQLite's
//      "(code: 11) malformed database schema" text (the integrity check passes a stored
//      CREATE text whose column name changed)
//      then it claims the database's unfinished rows (database_owner.h): the stores carry
//      the claim, and a process that is not the owner skips step 5
//   5. mark_stale_tasks_interrupted(2 h) (rows of tasks still taken in the queue are left
//      to the queue's own start-up, which re-runs them): errors are dropped; with n > 0 rows repaired,
//      init_storage itself logs "Marked n stale tasks as interrupted" at Info under
//      kStartupLogTarget, "nolu_lib" (the caller must not log it again).
//
// A store whose stored version is newer than this program's is left as it is, table, rows
// and version, and its step fails with newer_version_text.
//
// A failing step stops the start-up; InitError tells which step and carries the error's
// own text, and fatal_text() gives the whole fatal message the program ends with.
//
// Threads: blocking; run once per database, before any other user of it. The shell's setup
// step runs it on the async runtime and waits for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "storage/pool.h"
#include "storage/stores.h"

namespace nolu::storage {

enum class InitStep { Db, MediaQueue, TaskHistory, UpdaterGuard, PendingFiles };

// What a failed start-up means for the user, read from the storage's error text.
enum class StartFailure {
  Other,
  Damaged,   // not a database, or it fails its integrity check: move it aside, start anew
  Locked,    // another program holds it: wait for it
  Full,      // the disk or data folder is full
  ReadOnly,  // the data folder (or the file) cannot be written
  Newer,     // a table written by a newer version of the program
};
StartFailure classify_start_failure(std::string_view error_text);

// What the data folder's disk says of itself. SQLite's "disk I/O error" (code 10) is any
// failed read or write, and "unable to open database file" (14) any failed open: the
// folder tells a full disk and a folder that cannot be written apart from the rest.
struct DataFolderState {
  bool full = false;       // less than kNearlyFullBytes left for this user
  bool read_only = false;  // a read-only file system, or the folder or file refuses writes
};
inline constexpr std::uint64_t kNearlyFullBytes = 1 << 20;
// Looks at the folder that holds `file` (statvfs, access W_OK) and at the file itself.
DataFolderState check_data_folder(const std::filesystem::path& file);
// The text's reading, with codes 8, 10, 13 and 14 read by the folder's state: Full when
// the folder is full (13 always), ReadOnly when it cannot be written (8 always).
StartFailure classify_start_failure(std::string_view error_text, const DataFolderState& folder);

// Moves a damaged database file aside as "<name>.damaged-<YYYYmmdd-HHMMSS>" (UTC, from the
// clock seam), with its "-wal" and "-shm" beside it under the same name plus the suffix,
// so that a new one can be made and the old one is kept for the user. The new name of the
// file, or the system's text for why it could not be moved.
Result<std::filesystem::path> set_aside_damaged_database(const std::filesystem::path& file);

struct InitError {
  InitStep step;
  std::string text;  // the failing step's own error text

  // "failed to init db", "failed to init media_queue", ...
  std::string_view step_text() const;
  // step_text() + ": " + text
  std::string fatal_text() const;
};

// The started database.
struct InitReport {
  Stores stores;                           // the stores on the opened pool
  std::uint64_t stale_tasks_repaired = 0;  // 0 also when the repair failed
};

// Runs the steps on database_url(). When that is DATABASE_URL's value, a failure to open
// it says so (database_url_from_environment_text).
Result<InitReport, InitError> init_storage();
// `error_text` followed by " (the database address comes from the environment variable
// DATABASE_URL)".
std::string database_url_from_environment_text(std::string_view error_text);
// The same on a given connection URL (tests, tools).
Result<InitReport, InitError> init_storage_at(std::string_view url);

// "table \"<table>\" has version <n>: this database was written by a newer version of
// Nolu kits".
std::string newer_version_text(std::string_view table, std::int32_t version);

// The store steps, each on the given pool.
Status init_media_queue(Pool& pool);
Status init_task_history(Pool& pool);
Status init_updater_guard(Pool& pool);
Status init_pending_files(Pool& pool);

}  // namespace nolu::storage
