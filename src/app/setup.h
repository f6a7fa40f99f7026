// The setup step: runs once, on the event-loop thread, after window "main" exists and
// before any command is served. In order:
//   1. starts the single-instance listener thread (fatal "failed to spawn thread");
//   2. applies NOLU_REMOTE_FRONTEND_URL to window "main" (loopback http/https only) in a
//      development build; the shipped program ignores it with one Warn line;
//   3. opens and repairs the storage, waiting here (fatal "failed to init db: ..." and so on);
//   4. loads the FFmpeg libraries from the resource folder, or leaves the system's copies;
//   5. resumes the media tasks an earlier process left unfinished and starts the queue when
//      rows wait (only when this instance owns the per-user address: on the fallback
//      listener another instance may be running them);
//   6. logs "App setup completed".
// The player holders are not its business: they come with the services (make_app_services).
// Log records use the target kAppLogTarget (app/log_targets.h).
#pragma once

#include "app/storage_startup.h"

#include <cstdint>
#include <optional>
#include <filesystem>
#include <functional>

#include "base/result.h"
#include "commands/command.h"
#include "host/app_handle.h"
#include "shell/single_instance.h"

namespace nolu::app {

// The services the setup step calls, behind seams so that fault tests can replace them.
struct SetupServices {
  // Opens the storage and publishes its stores; the number of stale tasks marked as
  // interrupted, or the fatal text ("failed to init db: ...", "failed to init media_queue: ...", ...).
  std::function<Result<std::uint64_t>()> init_storage;
  std::function<Result<std::filesystem::path>()> resource_dir;
  // The packaged FFmpeg folder of a resource folder.
  std::function<std::filesystem::path(const std::filesystem::path&)> bundled_ffmpeg_dir;
  // Loads FFmpeg for a resource folder: the folder it was found in, or the loader's error text.
  // The folder the libraries were loaded from, or none when the program's folders hold none.
  std::function<Result<std::optional<std::filesystem::path>>(const std::filesystem::path&)> load_ffmpeg;
  // Finishes or requeues the interrupted tasks, clears half-written copies, and starts the
  // dispatcher when rows wait. Absent: nothing is resumed.
  std::function<void(host::AppHandlePtr)> resume_tasks;
  // A development build (app/startup.h BuildKind): only then is the remote front-end read.
  bool development_build = false;
  // Tells the user when the storage does not open (the window's message dialog); empty:
  // the reasons are only logged.
  StartDialog start_dialog;
  // The database file a damaged database is moved aside from; empty: never moved.
  std::filesystem::path database_file;
};

// The real services; the storage step publishes into the database of `app_services`.
SetupServices default_setup_services(const commands::AppServices& app_services);

// Steps 1 to 6. Always succeeds; its failures are fatal errors inside it.
Status setup_app(host::AppHandlePtr app, shell::InstanceListener listener, const SetupServices& services);

// The single steps, for runs without a window (nolu-dev) and tests.
// Outside a development build the variable only earns the Warn line kRemoteFrontendIgnored
// (when it is set) and window "main" keeps the packaged page.
inline constexpr std::string_view kRemoteFrontendIgnored =
    "NOLU_REMOTE_FRONTEND_URL is read only by development builds; ignored";
void apply_remote_frontend(host::AppHandle& app, bool development_build);
void start_storage(const SetupServices& services);
void load_ffmpeg(const SetupServices& services);
void resume_tasks(const SetupServices& services, host::AppHandlePtr app);

}  // namespace nolu::app
