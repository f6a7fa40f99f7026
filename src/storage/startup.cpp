#include "storage/startup.h"

#include <charconv>
#include <ctime>

#include "base/log.h"
#include "storage/db.h"
#include "storage/media_queue.h"
#include "storage/pending_files.h"
#include "storage/task_history.h"
#include "storage/updater_guard.h"

namespace nolu::storage {
namespace {

std::string retired_name(std::string_view table) { return fmt::format("{}_{}", table, now_ms()); }

// Moves `table` aside and runs `create` in one transaction, then writes the version.
// The rename fails harmlessly when there is no such table.
Status migrate(Pool& pool, std::string_view table, const std::string& create, std::string_view key,
               std::int32_t version) {
  {
    NOLU_ASSIGN_OR_RETURN(Transaction tx, pool.begin());
    (void)tx.execute(rename_table_statement(table, retired_name(table)));
    NOLU_TRY(tx.execute(create));
    NOLU_TRY(tx.commit());
  }
  return set_schema_version(pool, key, version);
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

Result<InitReport, InitError> run_steps(Result<PoolHandle> opened) {
  if (!opened.ok()) return fail(InitStep::Db, opened);
  Pool& pool = **opened;
  if (auto s = check_integrity(pool); !s.ok()) return fail(InitStep::Db, s);
  if (auto s = init_media_queue(pool); !s.ok()) return fail(InitStep::MediaQueue, s);
  if (auto s = init_task_history(pool); !s.ok()) return fail(InitStep::TaskHistory, s);
  if (auto s = init_updater_guard(pool); !s.ok()) return fail(InitStep::UpdaterGuard, s);
  if (auto s = init_pending_files(pool); !s.ok()) return fail(InitStep::PendingFiles, s);
  InitReport report{Stores(std::move(*opened))};
  if (auto repaired = report.stores.task_history.mark_stale_tasks_interrupted(kStaleTaskAgeMs); repaired.ok()) {
    report.stale_tasks_repaired = *repaired;
    if (*repaired > 0) log::info("nolu_lib", "Marked {} stale tasks as interrupted", *repaired);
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

StartFailure classify_start_failure(std::string_view error_text) {
  if (error_text.find("this database was written by a newer version") != std::string_view::npos)
    return StartFailure::Newer;
  constexpr std::string_view kCode = "(code: ";
  const auto at = error_text.find(kCode);
  if (at == std::string_view::npos) return StartFailure::Other;
  int code = 0;
  const char* first = error_text.data() + at + kCode.size();
  std::from_chars(first, error_text.data() + error_text.size(), code);
  switch (code & 0xff) {  // the primary code of an extended one
    case 11:
    case 26: return StartFailure::Damaged;  // SQLITE_CORRUPT, SQLITE_NOTADB
    case 5:
    case 6: return StartFailure::Locked;  // SQLITE_BUSY, SQLITE_LOCKED
    case 13: return StartFailure::Full;   // SQLITE_FULL
    default: return StartFailure::Other;
  }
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

std::string InitError::fatal_text() const { return fmt::format("{}: {}", step_text(), message); }

Result<InitReport, InitError> init_storage() { return init_storage_at(database_url()); }

Result<InitReport, InitError> init_storage_at(std::string_view url) { return run_steps(init_db(url)); }

namespace {

// Version 1 had no taken mark: its rows all wait, and keep waiting with the new columns.
// Version 2 rows keep their taken marks and outputs; none is marked cancelled.
Status upgrade_media_queue(Pool& pool, const std::vector<std::string>& statements) {
  {
    NOLU_ASSIGN_OR_RETURN(Transaction tx, pool.begin());
    for (const std::string& statement : statements) NOLU_TRY(tx.execute(statement));
    NOLU_TRY(tx.commit());
  }
  return set_schema_version(pool, kMediaQueueSchemaKey, kMediaQueueSchemaVersion);
}

// A table a later program wrote is not ours to retire or rewrite: its rows stay as they are.
Status refuse_newer(std::string_view table, std::int32_t version, std::int32_t current) {
  if (version <= current) return {};
  return err(newer_version_text(table, version));
}

}  // namespace

Status init_media_queue(Pool& pool) {
  NOLU_TRY(ensure_meta_table(pool));
  NOLU_ASSIGN_OR_RETURN(std::int32_t version, get_schema_version(pool, kMediaQueueSchemaKey));
  if (version == kMediaQueueSchemaVersion) return {};
  NOLU_TRY(refuse_newer("media_queue", version, kMediaQueueSchemaVersion));
  if (version == 1) return upgrade_media_queue(pool, media_queue_upgrade_from_1());
  if (version == 2) return upgrade_media_queue(pool, media_queue_upgrade_from_2());
  return migrate(pool, "media_queue", media_queue_table_def(), kMediaQueueSchemaKey, kMediaQueueSchemaVersion);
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
