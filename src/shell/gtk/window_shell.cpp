#include "shell/gtk/window_shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "base/log.h"
#include "base/paths.h"
#include "shell/assets/serving.h"
#include "shell/config.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/media_server_page.h"
#include "shell/gtk/shell_core.h"
#include "shell/log_targets.h"
#include "shell/permissions.h"
#include "shell/secure_store.h"
#include "shell/updater/install.h"
#include "shell/updater/updater.h"

namespace nolu::shell {
namespace {

using gtk::ObjectRef;
using gtk::ShellCore;

ObjectRef<WebKitWebContext> make_context() {
  auto data_dir = paths::webview_data_dir();
  auto cache_dir = paths::webview_cache_dir();
  std::string base = data_dir.ok() ? data_dir->string() : std::string();
  std::string cache = cache_dir.ok() ? cache_dir->string() : std::string();
  if (!data_dir.ok()) log::error(kWindowLogTarget, "no folder for the page's data: {}", data_dir.error());
  if (!cache_dir.ok()) log::error(kWindowLogTarget, "no folder for the page's cache: {}", cache_dir.error());
  // WebKit's own processes create the files inside with their default modes; folders that
  // only the user may enter keep the page's local storage and caches from other users.
  for (const std::string& dir : {base, cache}) {
    if (dir.empty()) continue;
    if (auto made = paths::make_private_dir(dir); !made.ok())
      log::error(kWindowLogTarget, "the page's folder is not private: {}", made.error());
  }
  // The page's local storage and cookies live in the data folder from one run to the next;
  // its caches go to the user's cache folder, which may be cleared at any time.
  g_autoptr(WebKitWebsiteDataManager) manager =
      webkit_website_data_manager_new("base-data-directory", base.empty() ? nullptr : base.c_str(),
                                      "base-cache-directory", cache.empty() ? nullptr : cache.c_str(), nullptr);
  return ObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager));
}

WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  core.automation_view_taken = true;
  return core.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const AppConfig& config = static_cast<ShellCore*>(data)->generated.config;
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, config.product_name.c_str());
  guint64 part[3] = {0, 0, 0};
  const char* rest = config.version.c_str();
  for (auto& p : part) {
    char* end = nullptr;
    p = g_ascii_strtoull(rest, &end, 10);
    if (*end != '.') break;
    rest = end + 1;
  }
  webkit_application_info_set_version(info, part[0], part[1], part[2]);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), data);
  log::info(kWindowLogTarget, "automation session started");
}

// The window icon: the packed 32x32 picture.
void set_icon(GtkWindow* window, const assets::PackedTable& packed) {
  auto icon = assets::serve(packed, "/icon-32.png");
  if (!icon.ok() || icon->path != "/icon-32.png") return;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader, icon->bytes.data(), icon->bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  }
}

// Whether this machine's only GL is Mesa's software one: no GPU render node, or software
// rendering asked for.
bool only_software_gl() {
  if (const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE"); forced && *forced && std::string_view(forced) != "0")
    return true;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return false;
  return true;
}

// On a machine whose only GL is the software one (a virtual machine, Xvfb, no GPU driver), the
// page's process painting through it ended twice in Mesa's llvmpipe. There the page's
// processes paint on the CPU (WebKit's Skia CPU renderer, which their environment selects),
// unless the user chose otherwise. Turning GPU compositing off altogether
// (WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) is no way out with WebKitGTK 2.50: the page then
// stops answering snapshots after it has painted for a while.
//
// Painting on the CPU, the fade of an overlay scroll bar repaints the page at every step of
// it: a window at rest spent seconds of the page's process on a 3-pixel strip fading out
// after each start and each scroll. There the scroll bars are the classic ones, which
// stay as they are (unless the user chose otherwise).
//
// The software GL still composites the page's layers, with one thread per CPU by default.
// While 500 files were probed those threads took more CPU time than the page's own
// script thread, and on a busy machine (where the scheduler shares one session's time among
// its threads) the page's thread waited for a CPU for up to a second at a time: clicks and
// scrolling waited with it. Two compositing threads paint a window of this size in time
// (unless the user chose their number).
constexpr const char* kSoftwareGlThreads = "2";

void paint_on_cpu_without_gpu() {
  if (!only_software_gl()) return;
  if (!g_getenv("GTK_OVERLAY_SCROLLING")) g_setenv("GTK_OVERLAY_SCROLLING", "0", FALSE);
  g_setenv("LP_NUM_THREADS", kSoftwareGlThreads, FALSE);
  if (g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  log::info(kWindowLogTarget, "no GPU render node: the page paints on the CPU");
}

WebKitWebView* make_view(ShellCore& core) {
  const WindowConfig& config = core.generated.config.main_window;
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings,
                                              inspector_enabled(config.devtools, core.options) ? TRUE : FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
  gtk::install_bridge(core, manager);
  // A floating reference: the window takes it.
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.context.get(), "settings", settings,
                                      "user-content-manager", manager, "is-controlled-by-automation",
                                      core.options.automation ? TRUE : FALSE, nullptr));
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  core.window = nullptr;
  core.view = nullptr;
  gtk_main_quit();
}

GtkWidget* make_window(ShellCore& core) {
  const WindowConfig& config = core.generated.config.main_window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  set_icon(GTK_WINDOW(window), *core.generated.assets);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(core.view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &core);
  return window;
}

gboolean on_stop_signal(gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  log::info(kWindowLogTarget, "stop signal received: closing the window");
  if (core.window) gtk_widget_destroy(core.window);
  else gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

void watch_stop_signals(ShellCore& core) {
  g_unix_signal_add(SIGINT, on_stop_signal, &core);
  g_unix_signal_add(SIGTERM, on_stop_signal, &core);
  // The process start-up may have blocked them for its own threads; this thread takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The page's storage is written by WebKit's own processes; give them a moment to finish
// after the window is gone, before the process ends.
void let_storage_settle() {
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      300,
      +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
}

// Runs the program's file again: after an update that file is the new version, while
// /proc/self/exe would still name the replaced one.
[[noreturn]] void restart_process(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  log::error(kWindowLogTarget, "restart failed: {}", std::strerror(errno));
  std::_Exit(1);
}

std::string program_file() {
  auto program = updater::running_program_file();
  if (program.ok()) return program->string();
  log::error(kWindowLogTarget, "{}; updates cannot be installed", program.error());
  return {};
}

gtk::BlockingFacilities blocking_facilities(const AppConfig& config, const std::string& program,
                                            const host::AppHandlePtr& app) {
  gtk::BlockingFacilities blocking;
  blocking.updater = std::make_shared<updater::Updater>(updater::settings_from(config, program));
  blocking.secure_store = std::make_shared<SecureStore>(make_keyring_backend());
  // The facilities live inside the window's core, which the handle holds: a weak reference.
  std::weak_ptr<host::AppHandle> weak = app;
  blocking.send_channel = [weak](std::uint32_t id, std::vector<std::uint8_t> bytes) -> Status {
    auto handle = weak.lock();
    if (!handle) return err(std::string("the window is gone"));
    return handle->send_channel(id, std::move(bytes));
  };
  return blocking;
}

}  // namespace

WindowShellOptions window_shell_options(const std::vector<std::string>& args) {
  WindowShellOptions options;
  options.args = args;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") options.automation = true;
  return options;
}

bool inspector_enabled(bool configured, const WindowShellOptions& options) {
  return configured && (options.development_build || options.automation);
}

Result<int> run_window_shell(const WindowShellOptions& options, GeneratedContext context, host::Router router,
                             std::function<void(host::AppHandlePtr)> setup_step) {
  g_set_prgname(context.config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return err(
        "cannot open the display: the window needs a graphical session "
        "(without one, run `nolu --headless` or use " +
        paths::developer_runner_mention(paths::developer_runner_path()) + ")");
  g_set_application_name(context.config.product_name.c_str());

  auto core = std::make_shared<ShellCore>(options);
  core->generated = std::move(context);
  const AppConfig& config = core->generated.config;
  core->router = std::move(router);
  WindowScopes::init_defaults(*core->scopes);
  core->app = gtk::make_gtk_app_handle(core);
  std::weak_ptr<ShellCore> weak_core = core;
  core->replies = std::make_unique<gtk::PendingReplies>([weak_core](std::function<void()> task) {
    if (auto live = weak_core.lock()) live->post(std::move(task));
  });
  core->host = gtk::make_gtk_facility_host(*core);
  const std::string program = program_file();
  core->facilities = std::make_unique<gtk::Facilities>(config, options.args, core->scopes, core->host.get(),
                                                       blocking_facilities(config, program, core->app));

  paint_on_cpu_without_gpu();  // before the first page process starts
  core->context = make_context();
  gtk::install_schemes(*core);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(core->context.get(), TRUE);
    g_signal_connect(core->context.get(), "automation-started", G_CALLBACK(on_automation_started), core.get());
  }
  core->view = make_view(*core);
  auto media_server = gtk::start_media_server_for_page(*core, webkit_web_view_get_user_content_manager(core->view));
  core->window = make_window(*core);
  gtk::install_navigation_policy(*core);
  gtk::install_drag_and_drop(*core);
  watch_stop_signals(*core);

  const std::string entry = std::string(kPageOrigin) + "/" + config.main_window.url;
  webkit_web_view_load_uri(core->view, entry.c_str());
  gtk_widget_show_all(core->window);
  gtk_widget_grab_focus(GTK_WIDGET(core->view));

  // The setup step runs once, on this thread, as soon as the loop turns.
  struct Setup {
    std::function<void(host::AppHandlePtr)> step;
    host::AppHandlePtr app;
  };
  auto* setup = new Setup{std::move(setup_step), core->app};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<Setup*>(data);
        if (s->step) s->step(s->app);
        return G_SOURCE_REMOVE;
      },
      setup, [](gpointer data) { delete static_cast<Setup*>(data); });

  log::info(kWindowLogTarget, "window \"{}\" open at {}", config.main_window.label, entry);
  gtk_main();

  core->close();
  // Calls still waiting go with the page, their WebKit objects released on this thread.
  core->replies->clear();
  media_server.reset();
  core->context.reset();
  let_storage_settle();
  if (core->restart_requested) restart_process(program.empty() ? "/proc/self/exe" : program, options.args);
  return 0;
}

}  // namespace nolu::shell
