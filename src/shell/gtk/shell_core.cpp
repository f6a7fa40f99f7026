/*
 * Collects tasks from any thread and runs them in batches from an idle source on the GTK loop, so
 * a burst of posts schedules one wake-up. The mutex that guards the queue also guards the admitted
 * origins and the open channels. After close(), queued tasks are discarded and new ones are
 * dropped.
 */
#include "shell/gtk/shell_core.h"

#include "shell/config.h"

namespace nolu::shell::gtk {

void ShellCore::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  tasks_.push_back(std::move(task));
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  // The idle source keeps the core alive until it has run.
  auto* keep = new std::shared_ptr<ShellCore>(shared_from_this());
  g_idle_add_full(G_PRIORITY_DEFAULT, &ShellCore::drain, keep,
                  [](gpointer data) { delete static_cast<std::shared_ptr<ShellCore>*>(data); });
}

gboolean ShellCore::drain(gpointer data) {
  auto& core = *static_cast<std::shared_ptr<ShellCore>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(core->mutex_);
    // Taking the whole queue lets the tasks run without the lock, so a task may call post()
    // itself. The cleared flag makes such a post schedule a new drain.
    batch.swap(core->tasks_);
    core->drain_scheduled_ = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void ShellCore::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  tasks_.clear();
}

void ShellCore::run_script(const std::string& script) {
  // The view becomes null when the window is destroyed, and tasks may still run after that.
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void ShellCore::allow_origin(std::string origin) {
  std::lock_guard lock(mutex_);
  extra_origins_.insert(std::move(origin));
}

bool ShellCore::origin_allowed(const std::string& origin) const {
  if (origin == kPageOrigin) return true;
  std::lock_guard lock(mutex_);
  return extra_origins_.count(origin) > 0;
}

void ShellCore::open_channel(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  channels_.insert(id);
}

bool ShellCore::channel_open(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  return channels_.count(id) > 0;
}

void ShellCore::forget_channels() {
  std::lock_guard lock(mutex_);
  channels_.clear();
}

}  // namespace nolu::shell::gtk
