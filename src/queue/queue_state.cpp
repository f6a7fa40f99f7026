/*
 * Keeps the marks and the running map that cancellation works through: one thread marks an id, and
 * the thread whose slot holds that id finds the mark at its next check. The slot is per thread, so
 * it needs no lock, while the set and the map are guarded by their own mutexes.
 */
#include "queue/queue_state.h"

namespace nolu::queue {
namespace {
thread_local std::optional<std::string> t_current_task_id;
}

const std::optional<std::string>& current_task_id() { return t_current_task_id; }

// Overwrites whatever the slot held, and the destructor empties it rather than restoring it, so
// scopes must not be nested on one thread: once an inner one ends, the outer task no longer sees
// its cancellation.
CurrentTaskScope::CurrentTaskScope(std::string task_id) { t_current_task_id = std::move(task_id); }
CurrentTaskScope::~CurrentTaskScope() { t_current_task_id.reset(); }

bool QueueState::is_task_cancelled() const {
  // The inner loops of every job ask this: a thread without a task answers without a lock.
  if (!t_current_task_id) return false;
  // Comes before the set lookup, so an exit also stops a task whose id was never marked.
  if (stopping_for_exit_.load()) return true;
  std::string id = *t_current_task_id;
  return is_marked(id);
}

bool QueueState::is_marked(const std::string& task_id) const {
  std::lock_guard lock(cancelled_mutex_);
  return cancelled_.count(task_id) > 0;
}

void QueueState::mark_task_cancelled(const std::string& task_id) {
  std::lock_guard lock(cancelled_mutex_);
  cancelled_.insert(task_id);
}

void QueueState::unmark_task_cancelled(const std::string& task_id) {
  std::lock_guard lock(cancelled_mutex_);
  cancelled_.erase(task_id);
}

void QueueState::reset_task_cancellations() {
  std::lock_guard lock(cancelled_mutex_);
  cancelled_.clear();
}

void QueueState::enter_running_task(const std::string& task_id, const std::string& task_type) {
  std::lock_guard lock(running_mutex_);
  running_[task_id] = task_type;
}

void QueueState::remove_running_task(const std::string& task_id) {
  std::lock_guard lock(running_mutex_);
  running_.erase(task_id);
}

void QueueState::clear_running_tasks() {
  std::lock_guard lock(running_mutex_);
  running_.clear();
}

bool QueueState::is_running(const std::string& task_id) const {
  std::lock_guard lock(running_mutex_);
  return running_.count(task_id) > 0;
}

bool QueueState::has_running_type(const std::string& task_type) const {
  std::lock_guard lock(running_mutex_);
  for (const auto& [id, type] : running_)
    if (type == task_type) return true;
  return false;
}

std::vector<std::string> QueueState::collect_running_task_ids(const std::optional<std::string>& task_type) const {
  std::lock_guard lock(running_mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, type] : running_)
    if (!task_type || type == *task_type) ids.push_back(id);
  // The ids are copies, so a task may have ended by the time the caller uses its id.
  return ids;
}

}  // namespace nolu::queue
