// An application handle for tests of the layers below the shell (the queue and what it
// runs), which must not link the window: window "main" exists until closed, events and
// channel blocks are kept in the order they were sent (each event also handed to an
// optional printer), and every output file the page was let load is noted. Only programs
// that link nolu_host include this.
//
// Threads: every member may be called from any thread; the printer is called under the
// handle's lock, one event at a time, in the order they were sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.h"

namespace nolu::testing {

class RecordingHost final : public host::AppHandle {
 public:
  using EventPrinter = std::function<void(std::string_view name, std::string_view payload_json)>;

  struct Event {
    std::string name;
    std::string payload_json;
  };

  static std::shared_ptr<RecordingHost> create(EventPrinter on_event = {}) {
    return std::shared_ptr<RecordingHost>(new RecordingHost(std::move(on_event)));
  }

  std::shared_ptr<host::Window> window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }

  void emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (on_event_) on_event_(name, payload_json);
    calls_.push_back("event:" + std::string(name));
    events_.push_back({std::string(name), std::move(payload_json)});
  }

  Status send_channel(std::uint32_t channel_id, std::vector<std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("block:" + std::to_string(channel_id) + ":" + std::to_string(bytes.size()));
    return {};
  }

  void allow_output_file(const std::string& path) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("grant:" + path);
  }

  // Removes a window (tests of what happens without window "main").
  void close_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Everything the handle was asked to do, in order: "event:NAME", "grant:PATH",
  // "block:CHANNEL:SIZE".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  class RecordingWindow final : public host::Window {
   public:
    explicit RecordingWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    void unminimize() override {}
    void show() override {}
    void set_focus() override {}
    Status navigate(const std::string&) override { return {}; }

   private:
    std::string label_;
  };

  explicit RecordingHost(EventPrinter on_event) : on_event_(std::move(on_event)) {
    windows_.push_back(std::make_shared<RecordingWindow>(std::string(host::kMainWindow)));
  }

  EventPrinter on_event_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<RecordingWindow>> windows_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
};

}  // namespace nolu::testing
