// The database: where the file lives, the connection URL, opening the pool on it, and the
// per-store schema versions in the table "meta".
//
//   file     <data home>/nolu/nolu.db (see base/paths.h), "./nolu/nolu.db" when the data
//            home cannot be resolved; SQLite keeps "-wal" and "-shm" beside it
//   URL      $DATABASE_URL when set to valid UTF-8 (read once), else "sqlite://" + the path
//
// URL forms: "sqlite://FILE", "sqlite:FILE" or a bare FILE (percent-encoded; "%3F" for a
// "?" in the name), ":memory:" for an in-memory database, then optionally "?mode=ro|rw|
// rwc|memory". The scheme is the text before the first ":" when it is a letter followed by
// letters, digits, "+", "-" or "."; any scheme but "sqlite" (in any letter case) is refused,
// with or without "//". A single letter followed by ":/" or ":\" is a drive-letter path,
// not a scheme. Every connection is opened read-write (created when missing), busy timeout
// 3 s, then journal_mode = WAL, synchronous = NORMAL, then foreign_keys = ON.
//
// An in-memory database (and the private temporary database of an empty file name) exists
// only inside the connection that opened it, so such a pool has exactly one connection
// that is never closed: every user sees the same database.
//
// Nothing here keeps a pool: init_db hands the opened pool to its caller (the storage
// start-up), and the schema functions run on the executor they are given.
//
// Threads: every function here is thread-safe and blocking; call them from worker threads
// (task or blocking pool), never from the GTK main loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "storage/pool.h"

namespace nolu::storage {

// Milliseconds since 1970-01-01 UTC from the clock seam; 0 when the clock reads earlier.
std::int64_t now_ms();

// The database file, computed once per process (its folder is created when missing).
const std::filesystem::path& database_path();
// The environment variable that replaces the whole connection URL.
inline constexpr const char* kDatabaseUrlVariable = "DATABASE_URL";
// The connection URL, computed once per process.
const std::string& database_url();
// Whether database_url() is the value of DATABASE_URL (a user who set it and forgot it
// must be told where the address came from).
bool database_url_is_from_environment();

// Reads a connection URL into connection options; rejects URLs it does not understand.
Result<ConnectOptions> parse_database_url(std::string_view url);

// The pool settings for a database: six connections for a file, one for a database that
// lives inside its connection.
PoolOptions pool_options_for(const ConnectOptions& connect);

// Opens the pool on a connection URL and connects eagerly. Fails with the URL reader's
// error or the connection's own text.
Result<PoolHandle> init_db(std::string_view url);

// Schema versions (table "meta": one row per store key), each one statement on `db`.
inline constexpr std::string_view kSchemaVersionsTable = "meta";
Status ensure_meta_table(Executor& db);
// The stored version; 0 for a key without a row.
Result<std::int32_t> get_schema_version(Executor& db, std::string_view name);
Status set_schema_version(Executor& db, std::string_view name, std::int32_t version);

// "ALTER TABLE \"old\" RENAME TO \"new\"". Names come from the stores' fixed sets only.
std::string rename_table_statement(std::string_view old_name, std::string_view new_name);

namespace detail {
// The uncached computations behind database_path() and database_url(), for tests.
std::filesystem::path compute_database_path();
std::string compute_database_url();
}  // namespace detail

}  // namespace nolu::storage
