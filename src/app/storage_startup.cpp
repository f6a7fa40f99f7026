#include "app/storage_startup.h"

#include "imaging/thumbnail.h"
#include "queue/media_task_queue.h"
#include "storage/startup.h"
#include "storage/stores.h"

namespace nolu::app {

commands::AppServices make_app_services() {
  auto database = std::make_shared<storage::Database>();
  auto queue = queue::MediaTaskQueue::create(database, queue::real_job_runners());
  auto thumbnails = std::make_shared<imaging::ThumbnailService>(
      imaging::default_thumbnail_cache_dir().value_or({}));
  commands::AppServices services{std::move(database), std::move(queue), std::move(thumbnails)};
  services.players = commands::PlayerHolders::make();
  return services;
}

Result<std::uint64_t> run_storage_startup(storage::Database& database) {
  auto report = storage::init_storage();
  if (!report.ok()) return err(report.error().fatal_text());
  database.publish(std::move(report->stores));
  return report->stale_tasks_repaired;
}

}  // namespace nolu::app
