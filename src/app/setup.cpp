#include "app/setup.h"

#include <cstdlib>

#include "app/fatal.h"
#include "app/log_targets.h"
#include "app/storage_startup.h"
#include "base/log.h"
#include "base/log_escape.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "base/text.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/ffmpeg/ffmpeg_log.h"
#include "player/video_web_playback.h"
#include "queue/media_task_queue.h"
#include "queue/task_recovery.h"
#include "storage/db.h"
#include "storage/stores.h"
#include "shell/remote_frontend.h"

namespace nolu::app {

SetupServices default_setup_services(const commands::AppServices& app_services) {
  SetupServices services;
  services.init_storage = [database = app_services.database] { return run_storage_startup(*database); };
  services.database_file = database_file_of(storage::database_url());
  services.resource_dir = [] { return paths::resource_dir(); };
  services.bundled_ffmpeg_dir = [](const std::filesystem::path& resource) {
    return media::bundled_ffmpeg_dir(resource);
  };
  services.load_ffmpeg = [](const std::filesystem::path& resource) -> Result<std::optional<std::filesystem::path>> {
    auto loaded = media::load_ffmpeg_libraries(resource);
    if (!loaded.ok()) return err(loaded.error().text());
    return *loaded;
  };
  services.resume_tasks = [database = app_services.database, tasks = app_services.queue](host::AppHandlePtr app) {
    auto stores = database->stores();
    if (!stores.ok()) {
      log::error(kAppLogTarget, "Failed to resume media tasks: {}", stores.error());
      return;
    }
    (void)queue::recover_interrupted_tasks(**stores);
    (void)remove_leftover_temporary_files(**stores);
    (void)player::remove_partial_web_playback_files();
    tasks->start_if_waiting(std::move(app));
  };
  return services;
}

void apply_remote_frontend(host::AppHandle& app, bool development_build) {
  const char* value = std::getenv(shell::kRemoteFrontendVariable);
  if (!development_build) {
    if (value) log::warn(kAppLogTarget, "{}", kRemoteFrontendIgnored);
    return;
  }
  auto main = app.window("main");
  if (!main) return;
  if (!value || !text::is_valid_utf8(value)) {
    log::info(kAppLogTarget, "Using local frontend (devUrl or bundled files)");
    return;
  }
  std::string text = value;
  if (text.empty()) return;
  log::info(kAppLogTarget, "Loading remote URL: {}", log::escaped(text));
  auto check = shell::check_remote_frontend_url(text);
  switch (check.verdict) {
    case shell::RemoteUrlVerdict::NotUrl:
      log::error(kAppLogTarget, "Invalid remote URL format: {}", log::escaped(text));
      return;
    case shell::RemoteUrlVerdict::NotAllowed:
      log::error(kAppLogTarget, "Remote URL not allowed: {}", log::escaped(text));
      return;
    case shell::RemoteUrlVerdict::Allowed:
      if (auto navigated = main->navigate(check.url); !navigated.ok())
        log::error(kAppLogTarget, "Failed to navigate to remote URL: {}", navigated.error());
      return;
  }
}

void start_storage(const SetupServices& services) {
  // The storage opens on the runtime while this thread (the event loop) waits, so no
  // command reaches a body before the storage is ready.
  auto init = [&]() -> Result<std::uint64_t> {
    auto outcome = rt::spawn([&] { return services.init_storage(); }).join();
    if (!outcome.ok()) fatal("storage start-up failed: " + outcome.error().text);
    return std::move(outcome).value();
  };
  // The storage start-up logs its own repair count ("Marked N stale tasks as interrupted");
  // a storage that does not open is explained to the user (and logged) before the end.
  auto opened = open_storage_for_user(init, services.start_dialog, services.database_file);
  if (!opened.ok()) fatal(opened.error());
}

// Whatever the search found, the libraries in use are the ones the loader mapped at start
// (Debian's unless a bundled copy sits where the RUNPATH points): say which, once.
void report_ffmpeg_in_use() {
  log::info(kAppLogTarget, "FFmpeg libraries in use: {}", media::ffmpeg_libraries_in_use());
}

void load_ffmpeg(const SetupServices& services) {
  media::install_ffmpeg_log();
  auto resource = services.resource_dir();
  if (!resource.ok()) {
    log::warn(kAppLogTarget, "Failed to resolve resource_dir; FFmpeg will rely on system libs");
    report_ffmpeg_in_use();
    return;
  }
  auto loaded = services.load_ffmpeg(*resource);
  if (loaded.ok()) {
    // Names the folder the libraries were actually found in, which may be an earlier place
    // than the packaged folder; with none, the loader has said so at Debug.
    if (*loaded) log::info(kAppLogTarget, "Loaded bundled FFmpeg from: {}", (*loaded)->string());
  } else {
    log::warn(kAppLogTarget, "Failed to load bundled FFmpeg from {}: {}",
              services.bundled_ffmpeg_dir(*resource).string(), loaded.error());
  }
  report_ffmpeg_in_use();
}

void resume_tasks(const SetupServices& services, host::AppHandlePtr app) {
  if (!services.resume_tasks) return;
  // Database work and file clean-up: off the event loop, which waits as for the storage.
  auto done = rt::spawn([&] {
                services.resume_tasks(std::move(app));
                return true;
              }).join();
  if (!done.ok()) log::error(kAppLogTarget, "Failed to resume media tasks: {}", done.error().text);
}

Status setup_app(host::AppHandlePtr app, shell::InstanceListener listener, const SetupServices& services) {
  // The fallback listener's abstract name starts with '@': another instance may own the
  // queue's running rows then.
  const bool owns_queue = !listener.address().empty() && listener.address().front() != '@';
  if (auto started = shell::start_single_instance_listener(std::move(listener), app); !started.ok())
    fatal("failed to spawn thread: " + started.error());
  apply_remote_frontend(*app, services.development_build);
  start_storage(services);
  load_ffmpeg(services);
  if (owns_queue) resume_tasks(services, app);
  else log::warn(kAppLogTarget, "Another instance may be running: interrupted media tasks are left for a later start");
  log::info(kAppLogTarget, "App setup completed");
  return {};
}

}  // namespace nolu::app
