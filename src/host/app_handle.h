// The application handle: what command bodies, task events and the setup step reach of the
// running shell. Two implementations fit it: the headless shell (tests, nolu-dev,
// `nolu --headless`) and the GTK/WebKit window shell.
//
// Threads: every member may be called from any thread. Events and channel blocks are
// delivered to the page in the order they were sent (the window shell forwards them to
// the GTK thread in order). Handles are cheap to copy as std::shared_ptr<AppHandle>;
// releasing a copy has no other effect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/event_sink.h"

namespace nolu::host {

// The label of the application's one window.
inline constexpr std::string_view kMainWindow = "main";

// One window of the application, by label ("main").
class Window {
 public:
  virtual ~Window();
  virtual std::string label() const = 0;
  // Brings the window to the user: un-minimise, show, focus.
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  // Loads another address into the window (the remote front-end). Fails with the shell's text.
  virtual Status navigate(const std::string& url) = 0;
};

class AppHandle : public EventSink {
 public:
  // The window with this label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // Sends one ordered byte block through the page's channel `channel_id`.
  // Fails when the channel is closed or unknown.
  virtual Status send_channel(std::uint32_t channel_id, std::vector<std::uint8_t> bytes) = 0;

  // Grows the asset scope by a path the user picked, dropped or that the app produced
  // for the page to load (thumbnails, web-playback copies). No-op without a web view.
  virtual void allow_asset_path(const std::string& path) { (void)path; }
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

// Window "main" of `app`, or null when it does not exist (or there is no application).
std::shared_ptr<Window> main_window(const AppHandlePtr& app);

}  // namespace nolu::host
