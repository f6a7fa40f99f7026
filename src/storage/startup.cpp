#include "storage/startup.h"

#include "base/log.h"
#include "storage/db.h"
#include "storage/media_queue.h"
#include "storage/task_history.h"
#include "storage/updater_guard.h"

namespace nolu::storage {
namespace {

std::string retired_name(std::string_view table) { return fmt::format("{}_{}", table, now_ms()); }

// Moves `table` aside and runs `create` in one transaction, then writes the version.
// The rename fails harmlessly when there is no such table.
Status migrate(std::string_view table, const std::string& create, std::string_view key, std::int32_t version) {
  NOLU_ASSIGN_OR_RETURN(PoolHandle pool, get_pool());
  {
    NOLU_ASSIGN_OR_RETURN(Transaction tx, pool->begin());
    (void)tx.execute(rename_table_statement(table, retired_name(table)));
    NOLU_TRY(tx.execute(create));
    NOLU_TRY(tx.commit());
  }
  return set_schema_version(key, version);
}

Result<InitReport, InitError> fail(InitStep step, Status status) {
  return Err{InitError{step, status.take_error()}};
}

Result<InitReport, InitError> run_steps(Status db) {
  if (!db.ok()) return fail(InitStep::Db, std::move(db));
  if (auto s = init_media_queue(); !s.ok()) return fail(InitStep::MediaQueue, std::move(s));
  if (auto s = init_task_history(); !s.ok()) return fail(InitStep::TaskHistory, std::move(s));
  if (auto s = init_updater_guard(); !s.ok()) return fail(InitStep::UpdaterGuard, std::move(s));
  InitReport report;
  if (auto repaired = mark_stale_tasks_interrupted(kStaleTaskAgeMs); repaired.ok()) {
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
  }
  return "failed to init storage";
}

std::string InitError::fatal_text() const { return fmt::format("{}: {}", step_text(), message); }

Result<InitReport, InitError> init_storage() { return run_steps(init_db()); }

Result<InitReport, InitError> init_storage_at(std::string_view url) { return run_steps(init_db_at(url)); }

Status init_media_queue() {
  NOLU_TRY(ensure_meta_table());
  NOLU_ASSIGN_OR_RETURN(std::int32_t version, get_schema_version(kMediaQueueSchemaKey));
  if (version == kMediaQueueSchemaVersion) return {};
  return migrate("media_queue", media_queue_table_def(), kMediaQueueSchemaKey, kMediaQueueSchemaVersion);
}

Status init_task_history() {
  NOLU_TRY(ensure_meta_table());
  NOLU_ASSIGN_OR_RETURN(PoolHandle pool, get_pool());
  NOLU_TRY(pool->execute(task_history_table_def()));
  NOLU_ASSIGN_OR_RETURN(std::int32_t version, get_schema_version(kTaskHistorySchemaKey));
  // A column that exists already makes the ALTER fail; that is expected and ignored.
  if (version < 2) (void)pool->execute("ALTER TABLE task_history ADD COLUMN effective_params TEXT");
  if (version < 3) (void)pool->execute("ALTER TABLE task_history ADD COLUMN output_duration TEXT");
  return set_schema_version(kTaskHistorySchemaKey, kTaskHistorySchemaVersion);
}

Status init_updater_guard() {
  NOLU_TRY(ensure_meta_table());
  NOLU_ASSIGN_OR_RETURN(std::int32_t version, get_schema_version(kUpdaterGuardSchemaKey));
  if (version == kUpdaterGuardSchemaVersion) return {};
  return migrate("updater_guard_events", updater_guard_table_def(), kUpdaterGuardSchemaKey,
                 kUpdaterGuardSchemaVersion);
}

}  // namespace nolu::storage
