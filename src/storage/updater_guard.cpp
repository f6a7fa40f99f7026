/*
 * Records the outcomes of update attempts as rows and derives from the recent ones whether an
 * update should be forced. A report inserts its event, prunes expired rows and returns the freshly
 * loaded status; loading prunes again, so reading the status also writes to the database. The
 * statements run one by one on the pool, not in a shared transaction.
 */
#include "storage/updater_guard.h"

#include "base/text.h"
#include "storage/db.h"

namespace nolu::storage {
namespace {

constexpr const char* kInsertGuardEvent =
    "INSERT INTO \"updater_guard_event\" (\"success\", \"reason\", \"created_at\") VALUES (?, ?, ?)";
constexpr const char* kDeleteFailures = "DELETE FROM \"updater_guard_event\" WHERE \"success\" = ?";

constexpr std::int32_t kFailure = 0;
constexpr std::int32_t kSuccess = 1;

}  // namespace

std::string updater_guard_table_def() {
  return "CREATE TABLE IF NOT EXISTS \"updater_guard_event\" ( \"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
         "\"success\" integer NOT NULL, \"reason\" text, \"created_at\" integer NOT NULL )";
}

// A blank reason is stored as NULL. Trimming comes before the cut, so leading blanks do not use up
// the byte limit.
std::optional<std::string> stored_guard_reason(const std::optional<std::string>& reason) {
  if (!reason) return std::nullopt;
  std::string_view trimmed = text::trim(*reason);
  if (trimmed.empty()) return std::nullopt;
  return std::string(text::truncate_utf8(trimmed, kGuardReasonMaxBytes));
}

// Failures and successes expire after their own spans. The test is strict, so an event exactly at
// the cutoff survives, in step with the >= in load_updater_guard_status.
Status UpdaterGuardStore::prune_updater_guard_events() const {
  std::int64_t now = now_ms();
  NOLU_TRY(
      pool_->execute("DELETE FROM \"updater_guard_event\" WHERE (\"success\" = ? AND \"created_at\" < ?) "
                     "OR (\"success\" = ? AND \"created_at\" < ?)",
                     {kFailure, now - kGuardFailureWindowMs, kSuccess, now - kGuardSuccessKeepMs}));
  return {};
}

Result<UpdaterGuardStatus> UpdaterGuardStore::load_updater_guard_status() const {
  NOLU_TRY(prune_updater_guard_events());
  std::int64_t cutoff = now_ms() - kGuardFailureWindowMs;
  UpdaterGuardStatus status;
  NOLU_ASSIGN_OR_RETURN(Row count, pool_->fetch_one("SELECT COUNT(\"id\") FROM \"updater_guard_event\" "
                                                    "WHERE \"success\" = ? AND \"created_at\" >= ?",
                                                    {kFailure, cutoff}));
  // Read by position because the COUNT expression has no alias.
  NOLU_ASSIGN_OR_RETURN(status.effective_fail_count, count.get_i64(std::size_t{0}));
  NOLU_ASSIGN_OR_RETURN(auto newest, pool_->fetch_optional("SELECT \"created_at\" FROM \"updater_guard_event\" "
                                                           "WHERE \"success\" = ? ORDER BY \"created_at\" DESC LIMIT ?",
                                                           {kSuccess, 1}));
  if (newest) {
    // A value that does not read as an integer counts as no success, without an error.
    if (auto at = newest->get_i64("created_at"); at.ok()) status.last_success_at_ms = *at;
  }
  // The failure that brings the count to the threshold already forces the update, not the one
  // after it.
  status.should_force_update = status.effective_fail_count >= kForceUpdateFailThreshold;
  return status;
}

Result<UpdaterGuardStatus> UpdaterGuardStore::report_updater_success() const {
  std::int64_t now = now_ms();
  NOLU_TRY(pool_->execute(kInsertGuardEvent, {kSuccess, nullptr, now}));
  // The success is stored before the failures go, so an error on the insert leaves the failure
  // count as it was.
  NOLU_TRY(pool_->execute(kDeleteFailures, {kFailure}));
  NOLU_TRY(prune_updater_guard_events());
  return load_updater_guard_status();
}

Result<UpdaterGuardStatus> UpdaterGuardStore::report_updater_failure(const std::optional<std::string>& reason) const {
  std::int64_t now = now_ms();
  NOLU_TRY(pool_->execute(kInsertGuardEvent, {kFailure, stored_guard_reason(reason), now}));
  NOLU_TRY(prune_updater_guard_events());
  return load_updater_guard_status();
}

// Success events stay, so the time of the last success is kept.
Status UpdaterGuardStore::reset_updater_failures() const {
  NOLU_TRY(pool_->execute(kDeleteFailures, {kFailure}));
  return {};
}

}  // namespace nolu::storage
