#include "storage/startup.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <map>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "storage/db.h"
#include "storage/log_targets.h"
#include "storage/media_queue.h"
#include "storage/pending_files.h"
#include "storage/task_history.h"
#include "storage/updater_guard.h"

namespace nolu::storage {
namespace {

std::string retired_name(std::string_view table) { return fmt::format("{}_{}", table, now_ms()); }

// Moves `table` aside and runs `create`, and writes the version, in one transaction.
// The rename fails harmlessly when there is no such table.
Status migrate(Pool& pool, std::string_view table, const std::string& create, std::string_view key,
               std::int32_t version) {
  NOLU_ASSIGN_OR_RETURN(Transaction tx, pool.begin());
  (void)tx.execute(rename_table_statement(table, retired_name(table)));
  NOLU_TRY(tx.execute(create));
  NOLU_TRY(set_schema_version(tx, key, version));
  return tx.commit();
}

template <class Error>
Result<InitReport, InitError> fail(InitStep step, Error& failed) {
  return Err{InitError{step, failed.take_error()}};
}

// A file cut short or with a zeroed or flipped page may open and even answer some
// statements; SQLite's own quick check finds it before anything is written to it.
Status check_integrity(Pool& pool) {
  NOLU_ASSIGN_OR_RETURN(auto rows, pool.fetch_all("PRAGMA quick_check"));
  if (rows.empty()) return {};
  const std::string first = rows.front().get_text("quick_check").value_or(std::string());
  if (first == "ok") return {};
  return err(fmt::format("error returned from database: (code: 11) integrity check failed: {}", first));
}

// Steps 2 to 4 and the pending files' step: every store at its current schema.
std::optional<InitError> bring_stores_to_current(Pool& pool) {
  if (auto s = init_media_queue(pool); !s.ok()) return InitError{InitStep::MediaQueue, s.take_error()};
  if (auto s = init_task_history(pool); !s.ok()) return InitError{InitStep::TaskHistory, s.take_error()};
  if (auto s = init_updater_guard(pool); !s.ok()) return InitError{InitStep::UpdaterGuard, s.take_error()};
  if (auto s = init_pending_files(pool); !s.ok()) return InitError{InitStep::PendingFiles, s.take_error()};
  return std::nullopt;
}

// What SQLite makes of a declared column type (its "type affinity" rules, in their order):
// two spellings of one affinity store and compare values alike.
char column_affinity(std::string_view type) {
  const std::string declared = text::ascii_upper(type);
  const auto has = [&](std::string_view part) { return declared.find(part) != std::string::npos; };
  if (has("INT")) return 'i';
  if (has("CHAR") || has("CLOB") || has("TEXT")) return 't';
  if (has("BLOB") || declared.empty()) return 'b';
  if (has("REAL") || has("FLOA") || has("DOUB")) return 'r';
  return 'n';
}

// One column as the statements reading and writing it depend on.
struct ColumnShape {
  char affinity = 'b';
  bool not_null = false;
  std::int64_t key_position = 0;  // its place in the primary key, from 1; 0 outside it
  bool operator==(const ColumnShape&) const = default;
};
// By name in lower case: SQLite compares column names without regard to ASCII case.
using TableShape = std::map<std::string, ColumnShape>;

Result<TableShape> table_shape(Executor& db, std::string_view table) {
  NOLU_ASSIGN_OR_RETURN(
      auto rows, db.fetch_all("SELECT \"name\", \"type\", \"notnull\", \"pk\" FROM pragma_table_info(?)", {table}));
  TableShape shape;
  for (const Row& row : rows) {
    NOLU_ASSIGN_OR_RETURN(std::string name, row.get_text("name"));
    NOLU_ASSIGN_OR_RETURN(std::string type, row.get_text("type"));
    NOLU_ASSIGN_OR_RETURN(std::int64_t not_null, row.get_i64("notnull"));
    NOLU_ASSIGN_OR_RETURN(std::int64_t key_position, row.get_i64("pk"));
    shape[text::ascii_lower(name)] = ColumnShape{column_affinity(type), not_null != 0, key_position};
  }
  return shape;
}

Result<std::vector<std::string>> table_names_of(Executor& db) {
  NOLU_ASSIGN_OR_RETURN(auto rows, db.fetch_all("SELECT \"name\" FROM \"sqlite_master\" WHERE \"type\" = 'table' "
                                                "AND \"name\" NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY \"name\""));
  std::vector<std::string> names;
  for (const Row& row : rows) {
    NOLU_ASSIGN_OR_RETURN(std::string name, row.get_text("name"));
    names.push_back(std::move(name));
  }
  return names;
}

std::string schema_damage_text(std::string_view table, std::string_view what) {
  return fmt::format("error returned from database: (code: 11) malformed database schema ({}) - {}", table, what);
}

// How `found` falls short of `wanted`: a column missing, or one that reads and writes
// otherwise. Columns beyond those the migrations make are left alone.
std::optional<std::string> shape_shortfall(const TableShape& wanted, const TableShape& found) {
  for (const auto& [name, column] : wanted) {
    const auto it = found.find(name);
    if (it == found.end()) return fmt::format("no column named \"{}\"", name);
    if (!(it->second == column)) return fmt::format("column \"{}\" is not as this program made it", name);
  }
  return std::nullopt;
}

// The tables as the migrations themselves make them: the store steps run on a scratch
// database in memory, the reference every file's columns are held to.
Result<PoolHandle> schema_the_steps_make() {
  NOLU_ASSIGN_OR_RETURN(PoolHandle scratch, init_db(":memory:"));
  if (auto failed = bring_stores_to_current(*scratch)) return err(failed->fatal_text());
  return scratch;
}

// A flipped bit in a table's stored CREATE text passes the integrity check, since the
// pages are sound, and renames or retypes a column: every statement on it would then fail
// at every start. Each table of `made` (or only `only_table`) that the file has must have
// every column it has there; the first that lacks one is damage, told as SQLite tells a
// malformed schema. A table the file does not have yet is its step's to make.
Status check_columns(Pool& made, Pool& file, std::string_view only_table = {}) {
  NOLU_ASSIGN_OR_RETURN(const std::vector<std::string> tables, table_names_of(made));
  for (const std::string& table : tables) {
    if (!only_table.empty() && table != only_table) continue;
    NOLU_ASSIGN_OR_RETURN(const TableShape wanted, table_shape(made, table));
    NOLU_ASSIGN_OR_RETURN(const TableShape found, table_shape(file, table));
    if (found.empty()) continue;
    if (auto shortfall = shape_shortfall(wanted, found)) return err(schema_damage_text(table, *shortfall));
  }
  return {};
}

Result<InitReport, InitError> run_steps(Result<PoolHandle> opened, std::shared_ptr<const DatabaseOwner> owner) {
  if (!opened.ok()) return fail(InitStep::Db, opened);
  Pool& pool = **opened;
  if (auto s = check_integrity(pool); !s.ok()) return fail(InitStep::Db, s);
  auto made = schema_the_steps_make();
  if (!made.ok()) return fail(InitStep::Db, made);
  // Every step reads the table of versions, which no migration changes: its columns are
  // held to before any step runs, the others once their migrations have brought them on.
  if (auto s = check_columns(**made, pool, kSchemaVersionsTable); !s.ok()) return fail(InitStep::Db, s);
  if (auto failed = bring_stores_to_current(pool)) return Err{std::move(*failed)};
  if (auto s = check_columns(**made, pool); !s.ok()) return fail(InitStep::Db, s);
  InitReport report{Stores(std::move(*opened))};
  report.stores.owner = std::move(owner);
  // A "processing" row of a live owner may be a long job still running: only the owner
  // may call it stale.
  if (!report.stores.owns_unfinished_rows()) return report;
  if (auto repaired = report.stores.task_history.mark_stale_tasks_interrupted(kStaleTaskAgeMs); repaired.ok()) {
    report.stale_tasks_repaired = *repaired;
    if (*repaired > 0) log::info(kStartupLogTarget, "Marked {} stale tasks as interrupted", *repaired);
  }
  return report;
}

}  // namespace

std::string_view InitError::step_text() const {
  switch (step) {
    case InitStep::Db: return "failed to init db";
    case InitStep::MediaQueue: return "failed to init media_queue";
    case InitStep::TaskHistory: return "failed to init task_history";
    case InitStep::UpdaterGuard: return "failed to init updater_guard";
    case InitStep::PendingFiles: return "failed to init pending_temporary_files";
  }
  return "failed to init storage";
}

std::string newer_version_text(std::string_view table, std::int32_t version) {
  return fmt::format("table \"{}\" has version {}: this database was written by a newer version of Nolu kits", table,
                     version);
}

namespace {

// SQLite's primary code in "(code: N)", or -1.
int sqlite_code_of(std::string_view error_text) {
  constexpr std::string_view kCode = "(code: ";
  const auto at = error_text.find(kCode);
  if (at == std::string_view::npos) return -1;
  int code = -1;
  const char* first = error_text.data() + at + kCode.size();
  std::from_chars(first, error_text.data() + error_text.size(), code);
  return code < 0 ? -1 : code & 0xff;  // the primary code of an extended one
}

}  // namespace

StartFailure classify_start_failure(std::string_view error_text) { return classify_start_failure(error_text, {}); }

StartFailure classify_start_failure(std::string_view error_text, const DataFolderState& folder) {
  if (error_text.find("this database was written by a newer version") != std::string_view::npos)
    return StartFailure::Newer;
  switch (sqlite_code_of(error_text)) {
    case 11:
    case 26: return StartFailure::Damaged;  // SQLITE_CORRUPT, SQLITE_NOTADB
    case 5:
    case 6: return StartFailure::Locked;    // SQLITE_BUSY, SQLITE_LOCKED
    case 13: return StartFailure::Full;     // SQLITE_FULL
    case 8: return StartFailure::ReadOnly;  // SQLITE_READONLY
    case 10:                                // SQLITE_IOERR
    case 14:                                // SQLITE_CANTOPEN
      if (folder.full) return StartFailure::Full;
      if (folder.read_only) return StartFailure::ReadOnly;
      return StartFailure::Other;
    default: return StartFailure::Other;
  }
}

DataFolderState check_data_folder(const std::filesystem::path& file) {
  DataFolderState state;
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) == 0) {
    state.full = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < kNearlyFullBytes;
    state.read_only = (disk.f_flag & ST_RDONLY) != 0;
  } else if (errno == EROFS) {
    state.read_only = true;
  }
  if (::access(folder.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    state.read_only = true;
  if (::access(file.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    state.read_only = true;
  return state;
}

Result<std::filesystem::path> set_aside_damaged_database(const std::filesystem::path& file) {
  const std::time_t seconds = static_cast<std::time_t>(now_ms() / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::filesystem::path aside = file.string() + ".damaged-" + stamp;
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  if (ec) return err(fmt::format("cannot move {} aside: {}", file.string(), ec.message()));
  for (const char* side : {"-wal", "-shm"}) {
    const std::filesystem::path from = file.string() + side;
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, aside.string() + side, ec);
  }
  return aside;
}

std::string InitError::fatal_text() const { return fmt::format("{}: {}", step_text(), text); }

Result<InitReport, InitError> init_storage() {
  auto started = init_storage_at(database_url());
  if (!started.ok() && started.error().step == InitStep::Db && database_url_is_from_environment())
    return Err{InitError{InitStep::Db, database_url_from_environment_text(started.error().text)}};
  return started;
}

std::string database_url_from_environment_text(std::string_view error_text) {
  return fmt::format("{} (the database address comes from the environment variable {})", error_text,
                     kDatabaseUrlVariable);
}

Result<InitReport, InitError> init_storage_at(std::string_view url) {
  auto opened = init_db(url);
  // The claim comes after the pool has opened the file: a URL that does not open claims nothing.
  std::shared_ptr<const DatabaseOwner> owner;
  if (opened.ok()) {
    auto connect = parse_database_url(url);
    const bool has_file = connect.ok() && !connect->in_memory && !connect->filename.empty();
    owner = DatabaseOwner::claim(has_file ? std::filesystem::path(connect->filename) : std::filesystem::path());
  }
  return run_steps(std::move(opened), std::move(owner));
}

namespace {

// The column an "ALTER TABLE ... ADD COLUMN \"name\" ..." statement adds; empty for others.
std::string column_added_by(std::string_view statement) {
  constexpr std::string_view kAdd = "ADD COLUMN \"";
  const auto at = statement.find(kAdd);
  if (at == std::string_view::npos) return {};
  const auto name = statement.substr(at + kAdd.size());
  return std::string(name.substr(0, name.find('"')));
}

Result<std::vector<std::string>> columns_of(Executor& db, std::string_view table) {
  NOLU_ASSIGN_OR_RETURN(auto rows, db.fetch_all("SELECT \"name\" FROM pragma_table_info(?)", {table}));
  std::vector<std::string> names;
  for (const Row& row : rows) {
    NOLU_ASSIGN_OR_RETURN(std::string name, row.get_text("name"));
    names.push_back(std::move(name));
  }
  return names;
}

// Version 1 had no taken mark: its rows all wait, and keep waiting with the new columns.
// Version 2 rows keep their taken marks and outputs; none is marked cancelled.
// The columns and the version are written in one transaction. An earlier build wrote the
// version after committing its columns, so a cut between the two left columns that the
// stored version does not know of: a column that is there already, in any letter case
// (SQLite's names ignore it), is not added again.
Status upgrade_media_queue(Pool& pool, const std::vector<std::string>& statements) {
  NOLU_ASSIGN_OR_RETURN(Transaction tx, pool.begin());
  NOLU_ASSIGN_OR_RETURN(const std::vector<std::string> present, columns_of(tx, "media_queue"));
  for (const std::string& statement : statements) {
    const std::string column = column_added_by(statement);
    const auto same_column = [&column](const std::string& name) { return text::iequals_ascii(name, column); };
    if (!column.empty() && std::any_of(present.begin(), present.end(), same_column)) continue;
    NOLU_TRY(tx.execute(statement));
  }
  NOLU_TRY(set_schema_version(tx, kMediaQueueSchemaKey, kMediaQueueSchemaVersion));
  return tx.commit();
}

// A table a later program wrote is not ours to retire or rewrite: its rows stay as they are.
Status refuse_newer(std::string_view table, std::int32_t version, std::int32_t current) {
  if (version <= current) return {};
  return err(newer_version_text(table, version));
}

}  // namespace

namespace {

Status bring_media_queue_to_current(Pool& pool, std::int32_t version) {
  if (version == kMediaQueueSchemaVersion) return {};
  NOLU_TRY(refuse_newer("media_queue", version, kMediaQueueSchemaVersion));
  if (version == 1) return upgrade_media_queue(pool, media_queue_upgrade_from_1());
  if (version == 2) return upgrade_media_queue(pool, media_queue_upgrade_from_2());
  // The retired table keeps its indexes under their names; the new table's must be free.
  (void)pool.execute("DROP INDEX IF EXISTS \"media_queue_waiting\"");
  return migrate(pool, "media_queue", media_queue_table_def(), kMediaQueueSchemaKey, kMediaQueueSchemaVersion);
}

}  // namespace

// The waiting rows' index changes no column and no statement, so it comes with every
// start at the same version: a file of an earlier build gets it, and an earlier build
// opening this file sees the version it knows.
Status init_media_queue(Pool& pool) {
  NOLU_TRY(ensure_meta_table(pool));
  NOLU_ASSIGN_OR_RETURN(std::int32_t version, get_schema_version(pool, kMediaQueueSchemaKey));
  NOLU_TRY(bring_media_queue_to_current(pool, version));
  // The index only makes the take quick; a queue it cannot be made for still works.
  if (auto indexed = pool.execute(media_queue_waiting_index_def()); !indexed.ok())
    log::warn(log::kSqlTarget, "media_queue index not created: {}", indexed.error());
  return {};
}

Status init_task_history(Pool& pool) {
  NOLU_TRY(ensure_meta_table(pool));
  NOLU_ASSIGN_OR_RETURN(std::int32_t version, get_schema_version(pool, kTaskHistorySchemaKey));
  NOLU_TRY(refuse_newer("task_history", version, kTaskHistorySchemaVersion));
  NOLU_TRY(pool.execute(task_history_table_def()));
  // A column that exists already makes the ALTER fail; that is expected and ignored.
  if (version < 2) (void)pool.execute("ALTER TABLE task_history ADD COLUMN effective_params TEXT");
  if (version < 3) (void)pool.execute("ALTER TABLE task_history ADD COLUMN output_duration TEXT");
  // The indexes only make the listings quick; a history they cannot be made for still works.
  if (auto indexed = ensure_task_history_indexes(pool); !indexed.ok())
    log::warn(log::kSqlTarget, "task_history indexes not created: {}", indexed.error());
  return set_schema_version(pool, kTaskHistorySchemaKey, kTaskHistorySchemaVersion);
}

Status init_updater_guard(Pool& pool) {
  NOLU_TRY(ensure_meta_table(pool));
  NOLU_ASSIGN_OR_RETURN(std::int32_t version, get_schema_version(pool, kUpdaterGuardSchemaKey));
  if (version == kUpdaterGuardSchemaVersion) return {};
  NOLU_TRY(refuse_newer("updater_guard_events", version, kUpdaterGuardSchemaVersion));
  return migrate(pool, "updater_guard_events", updater_guard_table_def(), kUpdaterGuardSchemaKey,
                 kUpdaterGuardSchemaVersion);
}

Status init_pending_files(Pool& pool) {
  NOLU_TRY(ensure_meta_table(pool));
  NOLU_ASSIGN_OR_RETURN(std::int32_t version, get_schema_version(pool, kPendingFilesSchemaKey));
  if (version == kPendingFilesSchemaVersion) return {};
  NOLU_TRY(refuse_newer("pending_temporary_files", version, kPendingFilesSchemaVersion));
  NOLU_TRY(pool.execute(pending_files_table_def()));
  return set_schema_version(pool, kPendingFilesSchemaKey, kPendingFilesSchemaVersion);
}

}  // namespace nolu::storage
