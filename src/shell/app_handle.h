// The application handle: what command bodies, task events and the setup step reach of the
// running shell. Two implementations fit it: the headless shell (tests, nolu-dev,
// `nolu --headless`) and the GTK/WebKit window shell.
//
// Threads: every member may be called from any thread. Events and channel blocks are
// delivered to the page in the order they were sent (the window shell forwards them to
// the GTK thread in order). Handles are cheap to copy as std::shared_ptr<AppHandle>;
// releasing a copy has no other effect.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace nolu::shell {

// One window of the application, by label ("main").
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Brings the window to the user: un-minimise, show, focus.
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  // Loads another address into the window (the remote front-end). Fails with the shell's text.
  virtual Status navigate(const std::string& url) = 0;
};

// Shared application state, one value per type (the player holders). Values are owned by
// the handle and live as long as the application.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    values_.emplace(std::type_index(typeid(T)), std::move(value));
  }
  // The registered value of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> values_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The window with this label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // Sends event `name` with the JSON text `payload_json` to every listener of every page.
  virtual void emit(std::string_view name, std::string payload_json) = 0;

  // Sends one ordered byte block through the page's channel `channel_id`.
  // Fails when the channel is closed or unknown.
  virtual Status send_channel(std::uint32_t channel_id, std::vector<std::uint8_t> bytes) = 0;

  // Grows the asset scope by a path the user picked, dropped or that the app produced
  // for the page to load (thumbnails, web-playback copies). No-op without a web view.
  virtual void allow_asset_path(const std::string& path) { (void)path; }
  // Lets the page load one file the app wrote for the user (a finished task's output, or one
  // a history listing shows): the file alone, only while it is a regular file. No-op without
  // a web view.
  virtual void allow_output_file(const std::string& path) { (void)path; }

  StateRegistry& state() { return state_; }

 private:
  StateRegistry state_;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace nolu::shell
