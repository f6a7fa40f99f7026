// The application handle of the window shell: events and channel blocks become scripts
// run in the page on the GTK thread, in the order they were sent.
#include <charconv>
#include <filesystem>

#include "ipc/json.h"
#include "shell/base64.h"
#include "shell/gtk/channels.h"
#include "shell/gtk/shell_core.h"

namespace nolu::shell::gtk {
namespace {

// Each operation locks the weak core and posts its work to the GTK thread, so a caller on another
// thread never touches GTK here. Once the core is gone the void operations do nothing, while
// navigate reports an error.
class MainWindow final : public host::Window {
 public:
  explicit MainWindow(std::weak_ptr<ShellCore> core) : core_(std::move(core)) {}

  std::string label() const override { return "main"; }

  void unminimize() override {
    on_window([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  void show() override {
    on_window([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  void set_focus() override {
    on_window([](GtkWindow* w) { gtk_window_present(w); });
  }

  // The address is checked before anything is posted, so a refusal reaches the caller directly.
  // Success only means that the load was queued.
  Status navigate(const std::string& url) override {
    auto core = core_.lock();
    if (!core) return err("the window is closed");
    std::string origin = origin_of_uri(url);
    if (origin != kPageOrigin) {
      if (!core->options.development_build)
        return err("the remote front-end is read only by development builds: " + url);
      if (!is_loopback_http(url))
        return err("the remote front-end must be a loopback address (localhost, 127.0.0.1 or [::1]): " + url);
      // The origin is allowed before the load is posted: the bridge refuses every call from an
      // origin that is not allowed, so the new page's first calls would fail otherwise.
      core->allow_origin(origin);
    }
    core->post([core, url] {
      if (core->view) webkit_web_view_load_uri(core->view, url.c_str());
    });
    return {};
  }

 private:
  // The window is tested inside the job, because it can go away between the post and the run.
  template <class F>
  void on_window(F f) {
    auto core = core_.lock();
    if (!core) return;
    core->post([core, f] {
      if (core->window) f(GTK_WINDOW(core->window));
    });
  }

  std::weak_ptr<ShellCore> core_;
};

// Holds the core weakly, so a handle kept by a command does not keep the core alive. Every method
// locks it first and copes with its absence.
class GtkAppHandle final : public host::AppHandle {
 public:
  explicit GtkAppHandle(const std::shared_ptr<ShellCore>& core)
      : core_(core), main_(std::make_shared<MainWindow>(core)) {}

  std::shared_ptr<host::Window> window(std::string_view label) override {
    if (label != "main") return nullptr;
    auto core = core_.lock();
    if (!core) return nullptr;
    return main_;
  }

  // The leading `window.__NOLU_IPC__&&` makes the script do nothing in a page without the bridge.
  // A payload of {"a":1} travels as JSON.parse("{\"a\":1}").
  void emit(std::string_view name, std::string payload_json) override {
    auto core = core_.lock();
    if (!core) return;
    // The payload travels as a JSON string that the page parses, so no text a command
    // produced can ever be read as script.
    std::string script = "window.__NOLU_IPC__&&window.__NOLU_IPC__.event(" +
                         ipc::write_json(ipc::Json(std::string(name))) + ",JSON.parse(" +
                         ipc::write_json(ipc::Json(std::move(payload_json))) + "))";
    core->post([core, script = std::move(script)] { core->run_script(script); });
  }

  // Fails for a channel that is not open; the bridge opens the ids it finds in a call's arguments.
  // Base64 has no quotes or backslashes, so the text needs no escaping: bytes 1, 2, 3 on channel 7
  // become channel(7,"AQID").
  Status send_channel(std::uint32_t channel_id, std::vector<std::uint8_t> bytes) override {
    auto core = core_.lock();
    if (!core || !core->channel_open(channel_id)) return err("channel " + std::to_string(channel_id) + " is closed");
    std::string script = "window.__NOLU_IPC__&&window.__NOLU_IPC__.channel(" + std::to_string(channel_id) + ",\"" +
                         base64_encode(bytes) + "\")";
    core->post([core, script = std::move(script)] { core->run_script(script); });
    return {};
  }

  void allow_asset_path(const std::string& path) override {
    auto core = core_.lock();
    if (!core) return;
    std::error_code ec;
    // A path that cannot be examined counts as no directory and so gets only the exact entry.
    bool dir = std::filesystem::is_directory(path, ec);
    core->scopes->asset.allow(path, dir ? PathScope::Depth::Recursive : PathScope::Depth::Exact);
  }

  void allow_output_file(const std::string& path) override {
    if (!check_path_from_outside(path).ok()) return;
    auto core = core_.lock();
    if (!core) return;
    core->scopes->add_output_file(path);
  }

 private:
  std::weak_ptr<ShellCore> core_;
  std::shared_ptr<MainWindow> main_;
};

}  // namespace

host::AppHandlePtr make_gtk_app_handle(const std::shared_ptr<ShellCore>& core) {
  return std::make_shared<GtkAppHandle>(core);
}

}  // namespace nolu::shell::gtk
