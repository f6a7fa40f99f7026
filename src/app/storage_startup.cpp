#include "app/storage_startup.h"

#include "storage/startup.h"

namespace nolu::app {

Result<std::uint64_t> run_storage_startup() {
  auto report = storage::init_storage();
  if (!report.ok()) return err(report.error().fatal_text());
  return report->stale_tasks_repaired;
}

}  // namespace nolu::app
