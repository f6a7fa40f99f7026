// The storage start-up as the setup step sees it, and the services it fills.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"
#include "commands/command.h"
#include "imaging/thumbnail_limits.h"
#include "storage/startup.h"

namespace nolu::storage {
class Database;
struct Stores;
}  // namespace nolu::storage

namespace nolu::app {

// The services of a new process: a database that start-up has not opened yet, the media
// task queue on it with the real jobs, the thumbnail service with `thumbnail_cache` limits
// (the program's own unless a test host sets others), and the three player holders, empty.
commands::AppServices make_app_services(const imaging::ThumbnailCacheLimits& thumbnail_cache = {});

// Opens the storage on its connection URL and publishes the stores to `database`: the
// number of stale tasks marked as interrupted (already logged by the storage), or the
// fatal text of the step that failed ("failed to init db: " + error, "failed to init
// media_queue: ...", "failed to init task_history: ...", "failed to init updater_guard:
// ..."), in which case nothing is published. Blocking; run it on the runtime.
Result<std::uint64_t> run_storage_startup(storage::Database& database);

// The language of the start-up's own messages: the page is not loaded yet, so the system
// locale chooses (LC_ALL, else LC_MESSAGES, else LANG; "zh…" is Chinese, the rest English).
enum class StartLanguage { English, Chinese };
StartLanguage start_language_of(const char* lc_all, const char* lc_messages, const char* lang);
StartLanguage system_start_language();

// What start-up tells the user when the storage does not open, and whether it asks.
struct StartNotice {
  std::string title;
  std::string text;
  bool offer_retry = false;  // "Try again" or "Quit"; else one "OK"
  bool is_error = true;
  // The buttons' words, in the notice's language (with GTK's mnemonic underscores).
  std::string quit_label = "_Quit";
  std::string retry_label = "_Try again";
  std::string ok_label = "_OK";
};
// Shows the notice and answers true for "Try again" (or "OK"). Empty without a window: the
// program then only logs.
using StartDialog = std::function<bool(const StartNotice&)>;

// Runs `init` (the storage start-up, answering run_storage_startup's result) until the
// storage opens or cannot, telling the user on the way. Every reason goes to the log.
//   - a damaged database (not a database, or failing its check) at `file` is moved aside
//     (storage::set_aside_damaged_database) once and a new one made; the user is told where
//     the old file is;
//   - a locked one: the dialog offers "Try again" and "Quit"; without a window it is tried
//     again every 2 s, `headless_lock_tries` times in all;
//   - a full disk ("the disk that holds <folder> is full: free some space and try again"),
//     a folder that cannot be written ("<folder> cannot be written: check its
//     permissions"), told apart by the folder's own state (storage::check_data_folder), a
//     table of a newer version and every other reason: the dialog says why.
// The texts are in `surroundings.language`. The fatal text when it cannot go on (the caller
// ends the process with status 101).
struct StartSurroundings {
  std::function<storage::DataFolderState(const std::filesystem::path& file)> check_folder;  // empty: the real one
  StartLanguage language = system_start_language();
};
Result<std::uint64_t> open_storage_for_user(const std::function<Result<std::uint64_t>()>& init,
                                            const StartDialog& dialog, const std::filesystem::path& file,
                                            int headless_lock_tries = 15, const StartSurroundings& surroundings = {});

// Removes every temporary file an earlier process recorded and left (the metadata
// rewrite's hidden copy of a killed run) and forgets the records. Call it only while this
// process owns the queue (no other instance may be writing one); nothing when another
// process owns the database's unfinished rows. How many were removed.
std::uint64_t remove_leftover_temporary_files(const storage::Stores& stores);

// The database file of the connection URL, empty for an in-memory database or a URL that
// does not read.
std::filesystem::path database_file_of(std::string_view url);

}  // namespace nolu::app
