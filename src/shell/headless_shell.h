// The application handle without a window: used by `nolu --headless`, `nolu-dev invoke`
// and tests. Window "main" exists (until close_window), events and channel blocks are
// kept in memory and handed to an optional printer, and window calls are logged.
//
// Threads: every member may be called from any thread; the printers are called under
// the shell's lock, one at a time, in the order things were sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.h"
#include "shell/permissions_scope.h"

namespace nolu::shell {

struct SentEvent {
  std::string name;
  std::string payload_json;
};

struct SentBlock {
  std::uint32_t channel_id = 0;
  std::vector<std::uint8_t> bytes;
};

class HeadlessShell;

class HeadlessWindow final : public host::Window {
 public:
  HeadlessWindow(std::string label, std::weak_ptr<HeadlessShell> shell)
      : label_(std::move(label)), shell_(std::move(shell)) {}
  std::string label() const override { return label_; }
  void unminimize() override;
  void show() override;
  void set_focus() override;
  Status navigate(const std::string& url) override;

 private:
  std::string label_;
  std::weak_ptr<HeadlessShell> shell_;  // a window kept after its shell ended does nothing
};

class HeadlessShell final : public host::AppHandle {
 public:
  using EventPrinter = std::function<void(std::string_view name, std::string_view payload_json)>;
  using BlockPrinter = std::function<void(std::uint32_t channel_id, const std::vector<std::uint8_t>& bytes)>;

  static std::shared_ptr<HeadlessShell> create(EventPrinter on_event = {}, BlockPrinter on_block = {});

  std::shared_ptr<host::Window> window(std::string_view label) override;
  void emit(std::string_view name, std::string payload_json) override;
  Status send_channel(std::uint32_t channel_id, std::vector<std::uint8_t> bytes) override;
  void allow_output_file(const std::string& path) override;

  // What the page could load had it a web view: the output files granted so far.
  const PathScope& asset_scope() const { return scopes_.asset; }

  // Removes window "main" (tests of what happens without it).
  void close_window(std::string_view label);
  // The next navigate() fails with this text (tests of the remote front-end step).
  void fail_navigation(std::string text);

  std::vector<SentEvent> events() const;
  std::vector<SentBlock> blocks() const;
  // Window calls in order, e.g. "main:unminimize", "main:navigate:http://localhost:5173/".
  std::vector<std::string> window_calls() const;

  // Waits until `count` events named `name` were sent, or `timeout` passed. Returns
  // whether they were.
  bool wait_for_events(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  friend class HeadlessWindow;
  HeadlessShell(EventPrinter on_event, BlockPrinter on_block);
  void record_window_call(const std::string& call);
  Status take_navigation_result();

  EventPrinter on_event_;
  BlockPrinter on_block_;
  // mutex_ guards every member below it; changed_ is notified when events_ or blocks_ grow.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SentEvent> events_;
  std::vector<SentBlock> blocks_;
  std::vector<std::string> window_calls_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  std::string navigation_error_;
  WindowScopes scopes_;
};

}  // namespace nolu::shell
