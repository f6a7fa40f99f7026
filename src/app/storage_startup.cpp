#include "app/storage_startup.h"

#include <thread>

#include "base/log.h"
#include "imaging/thumbnail.h"
#include "queue/media_task_queue.h"
#include "storage/db.h"
#include "storage/startup.h"
#include "storage/stores.h"

namespace nolu::app {

commands::AppServices make_app_services() {
  auto database = std::make_shared<storage::Database>();
  auto queue = queue::MediaTaskQueue::create(database, queue::real_job_runners());
  auto thumbnails = std::make_shared<imaging::ThumbnailService>(imaging::default_thumbnail_cache_dir().value_or({}));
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

namespace {

constexpr std::string_view kTarget = "nolu_lib";
constexpr std::string_view kTitle = "Nolu kits cannot open its data";

// Why the storage does not open, in the user's words.
std::string explanation(storage::StartFailure failure, const std::filesystem::path& file, const std::string& reason) {
  const std::string where = file.empty() ? std::string("The database") : "The database " + file.string();
  switch (failure) {
    case storage::StartFailure::Locked:
      return where + " is in use by another program. Close it and try again.\n\n" + reason;
    case storage::StartFailure::Full:
      return "The disk holding " + (file.empty() ? std::string("the data folder") : file.parent_path().string()) +
             " is full. Free some space and start Nolu kits again.\n\n" + reason;
    case storage::StartFailure::Newer:
      return where +
             " was written by a newer version of Nolu kits; this version leaves it as it is. "
             "Start the newer version.\n\n" +
             reason;
    case storage::StartFailure::Damaged: return where + " is damaged and could not be moved aside.\n\n" + reason;
    case storage::StartFailure::Other: break;
  }
  return where + " cannot be opened.\n\n" + reason;
}

}  // namespace

std::uint64_t remove_leftover_temporary_files(const storage::Stores& stores) {
  auto paths = stores.pending_files.list_pending_files();
  if (!paths.ok()) {
    log::error(kTarget, "Failed to read the temporary files left: {}", paths.error());
    return 0;
  }
  std::uint64_t removed = 0;
  for (const std::string& path : *paths) {
    std::error_code ec;
    // Only a regular file is ours to remove; the record goes either way.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)) &&
        std::filesystem::remove(path, ec))
      ++removed;
    if (auto forgotten = stores.pending_files.forget_pending_file(path); !forgotten.ok())
      log::error(kTarget, "Failed to forget a temporary file: {}", forgotten.error());
  }
  if (removed > 0) log::info(kTarget, "Removed {} temporary files left by an earlier run", removed);
  return removed;
}

std::filesystem::path database_file_of(std::string_view url) {
  auto connect = storage::parse_database_url(url);
  if (!connect.ok() || connect->in_memory) return {};
  return connect->filename;
}

Result<std::uint64_t> open_storage_for_user(const std::function<Result<std::uint64_t>()>& init,
                                            const StartDialog& dialog, const std::filesystem::path& file,
                                            int headless_lock_tries) {
  std::optional<std::string> moved;
  for (int lock_tries = 1;; ++lock_tries) {
    auto opened = init();
    if (opened.ok()) {
      if (moved && dialog) dialog({std::string(kTitle), *moved, false, false});
      return opened;
    }
    const std::string reason = opened.error();
    log::error(kTarget, "The database could not be opened: {}", reason);
    const storage::StartFailure failure = storage::classify_start_failure(reason);
    if (failure == storage::StartFailure::Damaged && !moved && !file.empty()) {
      auto aside = storage::set_aside_damaged_database(file);
      if (aside.ok()) {
        moved = "The database " + file.string() + " was damaged. It was moved to " + aside->string() +
                " and a new, empty one was made.\n\n" + reason;
        log::warn(kTarget, "{}", *moved);
        continue;
      }
      log::error(kTarget, "{}", aside.error());
    }
    if (failure == storage::StartFailure::Locked) {
      if (dialog) {
        if (dialog({std::string(kTitle), explanation(failure, file, reason), true, true})) continue;
        return err(reason);
      }
      if (lock_tries < headless_lock_tries) {
        log::warn(kTarget, "The database is in use by another program; trying again in 2 s");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        continue;
      }
      return err(reason);
    }
    if (dialog) dialog({std::string(kTitle), explanation(failure, file, reason), false, true});
    return err(reason);
  }
}

}  // namespace nolu::app
