/*
 * Stands in for the desktop window by keeping what the host sends in memory instead of showing it.
 * Events and channel blocks go to an optional printer and then into lists, while window calls come
 * back through the shell as "label:call" strings. One mutex orders these records, and tests read
 * copies of them or wait for events to arrive.
 */
#include "shell/headless_shell.h"

#include <algorithm>

#include "base/log.h"
#include "shell/log_targets.h"

namespace nolu::shell {

void HeadlessWindow::unminimize() {
  if (auto shell = shell_.lock()) shell->record_window_call(label_ + ":unminimize");
}
void HeadlessWindow::show() {
  if (auto shell = shell_.lock()) shell->record_window_call(label_ + ":show");
}
void HeadlessWindow::set_focus() {
  if (auto shell = shell_.lock()) shell->record_window_call(label_ + ":set_focus");
}

// The call is recorded before its result is taken, so a navigation set to fail still appears in
// window_calls().
Status HeadlessWindow::navigate(const std::string& url) {
  auto shell = shell_.lock();
  if (!shell) return err("the window is closed");
  shell->record_window_call(label_ + ":navigate:" + url);
  return shell->take_navigation_result();
}

std::shared_ptr<HeadlessShell> HeadlessShell::create(EventPrinter on_event, BlockPrinter on_block) {
  auto shell = std::shared_ptr<HeadlessShell>(new HeadlessShell(std::move(on_event), std::move(on_block)));
  // The window needs a weak_ptr to the shell, so it can only be added once a shared_ptr owns the
  // shell. A strong pointer back would form a cycle and neither would be freed.
  shell->windows_.push_back(std::make_shared<HeadlessWindow>("main", shell));
  return shell;
}

HeadlessShell::HeadlessShell(EventPrinter on_event, BlockPrinter on_block)
    : on_event_(std::move(on_event)), on_block_(std::move(on_block)) {}

std::shared_ptr<host::Window> HeadlessShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

void HeadlessShell::emit(std::string_view name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // Runs under the non-recursive mutex_, so a printer that calls back into emit() or events()
  // would deadlock. It must also come before the payload is moved away.
  if (on_event_) on_event_(name, payload_json);
  events_.push_back({std::string(name), std::move(payload_json)});
  changed_.notify_all();
}

Status HeadlessShell::send_channel(std::uint32_t channel_id, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (on_block_) on_block_(channel_id, bytes);
  blocks_.push_back({channel_id, std::move(bytes)});
  changed_.notify_all();
  return {};
}

void HeadlessShell::allow_output_file(const std::string& path) {
  if (!check_path_from_outside(path).ok()) return;
  scopes_.add_output_file(path);
}

void HeadlessShell::close_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Only the shell's reference goes: a caller still holding the window can use it, and its calls
  // are still recorded.
  std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
}

void HeadlessShell::fail_navigation(std::string text) {
  std::lock_guard lock(mutex_);
  navigation_error_ = std::move(text);
}

Status HeadlessShell::take_navigation_result() {
  std::lock_guard lock(mutex_);
  if (navigation_error_.empty()) return {};
  // The exchange empties the stored text, so one fail_navigation() fails one navigate() and the
  // next succeeds.
  return err(std::exchange(navigation_error_, {}));
}

void HeadlessShell::record_window_call(const std::string& call) {
  log::info(kHeadlessLogTarget, "headless window {}", call);
  std::lock_guard lock(mutex_);
  window_calls_.push_back(call);
  changed_.notify_all();
}

std::vector<SentEvent> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<SentBlock> HeadlessShell::blocks() const {
  std::lock_guard lock(mutex_);
  return blocks_;
}

std::vector<std::string> HeadlessShell::window_calls() const {
  std::lock_guard lock(mutex_);
  return window_calls_;
}

bool HeadlessShell::wait_for_events(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts from the shell's creation, not from this call, so events already sent can satisfy it at
  // once.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                  [&](const SentEvent& e) { return e.name == name; })) >= count;
  });
}

}  // namespace nolu::shell
