// The updater guard: outcomes of the interface's update checks as events in the table
// "updater_guard_event", and the status computed from them: how many failures were
// reported within 30 days since the last success (or reset), whether that reaches 20
// (the interface must force an update), and the newest success still kept (180 days).
//
// Threads: every operation is blocking and thread-safe and runs its statements on the
// store's pool, from any worker thread; statements of concurrent calls interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/result_records.h"
#include "storage/pool.h"

namespace nolu::storage {

// The schema key is the plural name of the older table; the current table is singular.
inline constexpr std::string_view kUpdaterGuardSchemaKey = "updater_guard_events";
inline constexpr std::int32_t kUpdaterGuardSchemaVersion = 3;
inline constexpr std::int64_t kGuardFailureWindowMs = 2'592'000'000;  // 30 days
inline constexpr std::int64_t kGuardSuccessKeepMs = 15'552'000'000;   // 180 days
inline constexpr std::int64_t kForceUpdateFailThreshold = 20;
inline constexpr std::size_t kGuardReasonMaxBytes = 512;

// The record the guard commands answer, written with ipc::write_text.
using UpdaterGuardStatus = ipc::UpdaterGuardStatus;

// CREATE TABLE IF NOT EXISTS "updater_guard_event" (...).
std::string updater_guard_table_def();

// The reason as stored: trimmed of Unicode white space, NULL when empty, cut to the
// longest prefix of at most 512 bytes that ends on a character boundary.
std::optional<std::string> stored_guard_reason(const std::optional<std::string>& reason);

// The guard's events on one database. Copies are cheap and share the pool.
class UpdaterGuardStore {
 public:
  explicit UpdaterGuardStore(PoolHandle pool) : pool_(std::move(pool)) {}

  // Deletes failures older than 30 days and successes older than 180 days.
  Status prune_updater_guard_events() const;
  Result<UpdaterGuardStatus> load_updater_guard_status() const;
  // Stores a success, deletes every failure, prunes and returns the new status.
  Result<UpdaterGuardStatus> report_updater_success() const;
  // Stores a failure with its reason, prunes and returns the new status.
  Result<UpdaterGuardStatus> report_updater_failure(const std::optional<std::string>& reason) const;
  // Deletes every failure; successes stay and nothing is pruned.
  Status reset_updater_failures() const;

 private:
  PoolHandle pool_;
};

}  // namespace nolu::storage
