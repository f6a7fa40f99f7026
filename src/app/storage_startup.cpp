/*
 * Builds the services of a process around a database that is still closed, then opens the storage
 * and explains a failure to the user in English or Chinese. The queue and the services share one
 * database object, so publishing the stores to it later reaches both. The opening loop runs a
 * given start-up step, classifies its error text together with the state of the data folder, and
 * then moves a damaged file aside, retries a lock or gives up. Clearing leftover temporary files
 * needs the opened stores, so it comes after a successful opening.
 */
#include "app/storage_startup.h"

#include <cstdlib>
#include <thread>

#include "app/log_targets.h"
#include "base/log.h"
#include "imaging/thumbnail.h"
#include "queue/media_task_queue.h"
#include "storage/db.h"
#include "storage/startup.h"
#include "storage/stores.h"

namespace nolu::app {

// The queue is created before `database` is moved into the services; swapping those steps would
// hand the queue a null pointer. The queue's job runners, the thumbnail service and the services
// all get the same shared memory budget.
commands::AppServices make_app_services(const imaging::ThumbnailCacheLimits& thumbnail_cache) {
  imaging::MemoryBudget& memory = imaging::MemoryBudget::shared();
  auto database = std::make_shared<storage::Database>();
  auto queue = queue::MediaTaskQueue::create(database, queue::real_job_runners(memory));
  imaging::ThumbnailServiceConfig thumbnail_config;
  // Without a default cache folder the path stays empty, and the service is still made.
  thumbnail_config.cache_dir = imaging::default_thumbnail_cache_dir().value_or({});
  thumbnail_config.limits = thumbnail_cache;
  thumbnail_config.memory = &memory;
  auto thumbnails = std::make_shared<imaging::ThumbnailService>(std::move(thumbnail_config));
  commands::AppServices services{std::move(database), std::move(queue), std::move(thumbnails)};
  services.memory = &memory;
  services.players = commands::PlayerHolders::make();
  return services;
}

Result<std::uint64_t> run_storage_startup(storage::Database& database) {
  auto report = storage::init_storage();
  if (!report.ok()) return err(report.error().fatal_text());
  // Reached only on success, so a failed attempt leaves `database` untouched and the step can be
  // run again. Only the stores are moved out of the report; its count stays readable for the
  // return.
  database.publish(std::move(report->stores));
  return report->stale_tasks_repaired;
}

namespace {

// The start-up's words in one language.
struct StartTexts {
  std::string_view title;
  std::string_view the_database;  // "The database" (no file known)
  std::string_view the_data_folder;
  // Each takes the database ("The database <file>") or the folder as {0}.
  std::string_view locked;
  std::string_view full;
  std::string_view read_only;
  std::string_view newer;
  std::string_view damaged;
  std::string_view other;
  std::string_view moved;  // {0} the file, {1} where it went
  std::string_view quit, retry, ok;
};

// The initializers are positional and all of one type, so they must keep the field order of
// StartTexts: two swapped texts would still compile.
constexpr StartTexts kEnglish{
    "Nolu kits cannot open its data",
    "The database",
    "the data folder",
    "{0} is in use by another program. Close it and try again.",
    "The disk that holds {0} is full: free some space and try again.",
    "{0} cannot be written: check its permissions.",
    "{0} was written by a newer version of Nolu kits; this version leaves it as it is. Start the newer version.",
    "{0} is damaged and could not be moved aside.",
    "{0} cannot be opened.",
    "The database {0} was damaged. It was moved to {1} and a new, empty one was made.",
    "_Quit",
    "_Try again",
    "_OK",
};

constexpr StartTexts kChinese{
    "Nolu kits 无法打开其数据",
    "数据库",
    "数据文件夹",
    "{0}正被其他程序使用。请关闭该程序后重试。",
    "存放 {0} 的磁盘已满：请释放一些空间后重试。",
    "{0} 无法写入：请检查其权限。",
    "{0}由更新版本的 Nolu kits 写入；此版本不会改动它。请启动更新的版本。",
    "{0}已损坏，且无法移到别处。",
    "{0}无法打开。",
    "数据库 {0} 已损坏。它已被移到 {1}，并新建了一个空的数据库。",
    "退出(_Q)",
    "重试(_T)",
    "确定(_O)",
};

// Returns a reference to one of the two constants. The helpers below recognise the language by
// comparing addresses, so a copy of the texts would lose its language's special handling.
const StartTexts& texts_for(StartLanguage language) { return language == StartLanguage::Chinese ? kChinese : kEnglish; }

// "The database <file>" ("数据库 <file> ": the Chinese sentences run on without a blank).
std::string the_database(const StartTexts& t, const std::filesystem::path& file) {
  if (file.empty()) return std::string(t.the_database);
  const std::string named = std::string(t.the_database) + " " + file.string();
  // The Chinese templates for a database have no blank after {0}, so a file name brings its own:
  // "数据库 /d/a.db 无法打开。", but "数据库无法打开。" when no file is known.
  return &t == &kChinese ? named + " " : named;
}

// The folder that holds the file; "The data folder" when no file is known.
std::string the_folder(const StartTexts& t, const std::filesystem::path& file, bool sentence_start) {
  if (!file.empty()) return file.parent_path().string();
  std::string folder(t.the_data_folder);
  // Only the English text starts with a one-byte letter; overwriting the first byte of the Chinese
  // one would break its UTF-8 character.
  if (sentence_start && &t == &kEnglish) folder[0] = 'T';
  return folder;
}

// Why the storage does not open, in the user's words, then the storage's own text.
std::string explanation(storage::StartFailure failure, const std::filesystem::path& file, const std::string& reason,
                        const StartTexts& t) {
  const std::string database = the_database(t, file);
  std::string said;
  switch (failure) {
    case storage::StartFailure::Locked: said = fmt::format(fmt::runtime(t.locked), database); break;
    case storage::StartFailure::Full: said = fmt::format(fmt::runtime(t.full), the_folder(t, file, false)); break;
    case storage::StartFailure::ReadOnly:
      // This sentence begins with the folder, hence the capital; in the full-disk text the folder
      // stands mid-sentence.
      said = fmt::format(fmt::runtime(t.read_only), the_folder(t, file, true));
      break;
    case storage::StartFailure::Newer: said = fmt::format(fmt::runtime(t.newer), database); break;
    case storage::StartFailure::Damaged: said = fmt::format(fmt::runtime(t.damaged), database); break;
    case storage::StartFailure::Other: said = fmt::format(fmt::runtime(t.other), database); break;
  }
  return said + "\n\n" + reason;
}

StartNotice notice(const StartTexts& t, std::string text, bool offer_retry, bool is_error) {
  return StartNotice{std::string(t.title), std::move(text),      offer_retry,      is_error,
                     std::string(t.quit),  std::string(t.retry), std::string(t.ok)};
}

}  // namespace

std::uint64_t remove_leftover_temporary_files(const storage::Stores& stores) {
  // Another live process's copies are still being written (the queue's recovery says so).
  if (!stores.owns_unfinished_rows()) return 0;
  auto paths = stores.pending_files.list_pending_files();
  if (!paths.ok()) {
    log::error(kAppLogTarget, "Failed to read the temporary files left: {}", paths.error());
    return 0;
  }
  std::uint64_t removed = 0;
  for (const std::string& path : *paths) {
    // The error_code overloads report failure without throwing, so one bad path does not stop the
    // loop. symlink_status looks at the link itself, so a recorded path that is now a symbolic
    // link is left in place and not counted.
    std::error_code ec;
    // Only a regular file is ours to remove; the record goes either way.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)) &&
        std::filesystem::remove(path, ec))
      ++removed;
    if (auto forgotten = stores.pending_files.forget_pending_file(path); !forgotten.ok())
      log::error(kAppLogTarget, "Failed to forget a temporary file: {}", forgotten.error());
  }
  if (removed > 0) log::info(kAppLogTarget, "Removed {} temporary files left by an earlier run", removed);
  return removed;
}

std::filesystem::path database_file_of(std::string_view url) {
  auto connect = storage::parse_database_url(url);
  // An empty path makes open_storage_for_user skip the folder check and the moving aside, and use
  // the texts that name no file.
  if (!connect.ok() || connect->in_memory) return {};
  return connect->filename;
}

StartLanguage start_language_of(const char* lc_all, const char* lc_messages, const char* lang) {
  for (const char* value : {lc_all, lc_messages, lang}) {
    // An empty variable counts as unset. The first one with a value decides alone: LC_ALL=C with
    // LANG=zh_CN.UTF-8 gives English.
    if (!value || !*value) continue;
    return std::string_view(value).rfind("zh", 0) == 0 ? StartLanguage::Chinese : StartLanguage::English;
  }
  return StartLanguage::English;
}

StartLanguage system_start_language() {
  return start_language_of(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

Result<std::uint64_t> open_storage_for_user(const std::function<Result<std::uint64_t>()>& init,
                                            const StartDialog& dialog, const std::filesystem::path& file,
                                            int headless_lock_tries, const StartSurroundings& surroundings) {
  const StartTexts& t = texts_for(surroundings.language);
  // Holds the notice about the moved file until a later pass opens the storage, and also marks
  // that the one move has been made, so a second damaged result cannot loop.
  std::optional<std::string> moved;
  for (int lock_tries = 1;; ++lock_tries) {
    auto opened = init();
    if (opened.ok()) {
      if (moved && dialog) dialog(notice(t, *moved, false, false));
      return opened;
    }
    const std::string reason = opened.error();
    log::error(kAppLogTarget, "The database could not be opened: {}", reason);
    const storage::DataFolderState folder =
        file.empty() ? storage::DataFolderState{}
                     : (surroundings.check_folder ? surroundings.check_folder(file) : storage::check_data_folder(file));
    const storage::StartFailure failure = storage::classify_start_failure(reason, folder);
    if (failure == storage::StartFailure::Damaged && !moved && !file.empty()) {
      auto aside = storage::set_aside_damaged_database(file);
      if (aside.ok()) {
        moved = fmt::format(fmt::runtime(t.moved), file.string(), aside->string()) + "\n\n" + reason;
        log::warn(kAppLogTarget, "{}", *moved);
        continue;
      }
      log::error(kAppLogTarget, "{}", aside.error());
    }
    if (failure == storage::StartFailure::Locked) {
      if (dialog) {
        // Each "Try again" runs `init` at once, with no wait and no limit on the number of tries.
        if (dialog(notice(t, explanation(failure, file, reason, t), true, true))) continue;
        return err(reason);
      }
      // The counter covers every pass, including one that moved a damaged file. With 15 tries and
      // a lock that stays, passes 1 to 14 each wait 2 s and the 15th returns the error, after
      // about 28 s.
      if (lock_tries < headless_lock_tries) {
        log::warn(kAppLogTarget, "The database is in use by another program; trying again in 2 s");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        continue;
      }
      return err(reason);
    }
    // Also reached when moving a damaged file failed. The notice has a single button, so its
    // answer is ignored.
    if (dialog) dialog(notice(t, explanation(failure, file, reason, t), false, true));
    return err(reason);
  }
}

}  // namespace nolu::app
