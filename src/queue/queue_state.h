// The queue's state in memory beside the stored queue: whether a dispatcher runs, how many
// queued tasks execute, which task ids execute with their task types, which ids were asked
// to stop, and, per thread, which queued task the thread works on. None of it is stored.
//
// Cancellation is cooperative: a job asks is_task_cancelled() between packets or frames
// on the thread whose current task id a CurrentTaskScope has set; threads without one
// (direct commands) are never cancelled.
//
// Threads: every member is thread-safe. The running map and the cancelled set have a mutex
// each, held only inside one member and never together. take_lock() is the one lock that
// makes "take a row, enter it as running, unmark it" one step against "check or mark
// running, delete queued rows" in cancel and clear, so a task cancelled while it is being
// taken never runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nolu::queue {

class QueueState {
 public:
  std::atomic<bool> worker_running{false};
  std::atomic<std::uint64_t> active_tasks{0};

  // The process is about to exit: every running job is asked to stop (its cancel check
  // answers true) and no task starts; unlike a cancel it leaves the rows taken.
  void stop_for_exit() { stopping_for_exit_ = true; }
  bool stopping_for_exit() const { return stopping_for_exit_.load(); }

  // Cancellation marks.
  bool is_task_cancelled() const;  // the calling thread's current task (true for all when stopping for exit)
  bool is_marked(const std::string& task_id) const;
  void mark_task_cancelled(const std::string& task_id);
  void unmark_task_cancelled(const std::string& task_id);
  void reset_task_cancellations();

  // Running tasks: task id -> task type; one entry per id, a later one replaces it.
  void enter_running_task(const std::string& task_id, const std::string& task_type);
  void remove_running_task(const std::string& task_id);
  void clear_running_tasks();
  bool is_running(const std::string& task_id) const;
  bool has_running_type(const std::string& task_type) const;
  // Ids of the running tasks of that exact type, or of all without one; in no set order.
  std::vector<std::string> collect_running_task_ids(const std::optional<std::string>& task_type) const;

  std::unique_lock<std::mutex> take_lock() { return std::unique_lock(take_mutex_); }

 private:
  mutable std::mutex running_mutex_;
  std::unordered_map<std::string, std::string> running_;
  mutable std::mutex cancelled_mutex_;
  std::unordered_set<std::string> cancelled_;
  std::mutex take_mutex_;
  std::atomic<bool> stopping_for_exit_{false};
};

// Sets the calling thread's current task id for its life and empties the slot at its end,
// also when the job throws.
class CurrentTaskScope {
 public:
  explicit CurrentTaskScope(std::string task_id);
  ~CurrentTaskScope();
  CurrentTaskScope(const CurrentTaskScope&) = delete;
  CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;
};

// The calling thread's current task id (empty slot: none).
const std::optional<std::string>& current_task_id();

}  // namespace nolu::queue
