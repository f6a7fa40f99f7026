// Updater-guard commands: thin bodies over the updater guard store. Their failures are
// the storage's plain texts.
#include "commands/bodies.h"
#include "ipc/record.h"
#include "ipc/result_records.h"
#include "storage/stores.h"

namespace nolu::commands {
namespace {

// Reads, updates and clears the updater's failure record through the database's stores. Each
// command fetches the stores anew and stops at the first error, which passes through without a
// prefix. Reading and both reports answer the resulting status as text, while the reset answers
// null.
Result<std::string> updater_guard_get_status(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto stores, call.services.database->stores());
  NOLU_ASSIGN_OR_RETURN(auto status, stores->updater_guard.load_updater_guard_status());
  return ipc::write_text(status);
}

// The reason may be left out; the store then receives an empty optional.
Result<std::string> updater_guard_report_failure(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto reason, call.args.optional<std::string>("reason"));
  NOLU_ASSIGN_OR_RETURN(auto stores, call.services.database->stores());
  NOLU_ASSIGN_OR_RETURN(auto status, stores->updater_guard.report_updater_failure(reason));
  return ipc::write_text(status);
}

Result<std::string> updater_guard_report_success(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto stores, call.services.database->stores());
  NOLU_ASSIGN_OR_RETURN(auto status, stores->updater_guard.report_updater_success());
  return ipc::write_text(status);
}

Result<std::string> updater_guard_reset(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto stores, call.services.database->stores());
  // Yields no status to pass on, so a caller that wants one must ask for it separately.
  NOLU_TRY(stores->updater_guard.reset_updater_failures());
  return null_answer();
}

}  // namespace

// Makes the file-local bodies reachable by command name.
void add_updater_guard_bodies(CommandBodies& bodies) {
  bodies["updater_guard_get_status"] = updater_guard_get_status;
  bodies["updater_guard_report_failure"] = updater_guard_report_failure;
  bodies["updater_guard_report_success"] = updater_guard_report_success;
  bodies["updater_guard_reset"] = updater_guard_reset;
}

}  // namespace nolu::commands
