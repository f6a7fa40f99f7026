// The media task queue's commands: submission, the question whether tasks of a type are
// queued or running, clearing and cancelling. Each runs its statements in the command's own
// task; none sends an event.
#include "commands/bodies.h"
#include "ipc/json.h"
#include "ipc/outside_audio_filters.h"
#include "ipc/task_records.h"
#include "queue/media_task_queue.h"

namespace nolu::commands {
namespace {

// Stores the whole list (or nothing) and makes sure a dispatcher runs, also for an empty
// list, so that rows left by an earlier run start. `priority` is read and has no effect.
Result<std::string> media_task_submit(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto tasks, call.args.required<std::vector<ipc::MediaTaskRequest>>("tasks"));
  NOLU_ASSIGN_OR_RETURN(auto priority, call.args.optional<std::string>("priority"));
  (void)priority;
  for (const ipc::MediaTaskRequest& task : tasks) {
    if (auto refused = ipc::refuse_outside_audio_filters(task); !refused.ok())
      return err("[TASK_SUBMIT] " + refused.error());
  }
  auto pending = call.services.queue->submit(tasks);
  if (!pending.ok()) return err("[TASK_SUBMIT] " + pending.error());
  call.services.queue->start_worker(call.app);
  ipc::Json answer = ipc::Json::object();
  answer["pending_count"] = *pending;
  return ipc::write_json(answer);
}

// Every failure inside answers false: the page asks only to decide whether to confirm.
Result<std::string> media_task_has_running_by_type(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto task_type, call.args.optional<std::string>("taskType"));
  return std::string(call.services.queue->has_running_by_type(task_type) ? "true" : "false");
}

Result<std::string> clear_by_type(CommandCall& call, const std::optional<std::string>& task_type, bool stop_running) {
  auto removed = call.services.queue->clear_by_type(task_type, stop_running);
  if (!removed.ok()) return err("[TASK_CLEAR] " + removed.error());
  return std::to_string(*removed);
}

Result<std::string> media_task_clear_by_type(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto task_type, call.args.optional<std::string>("taskType"));
  return clear_by_type(call, task_type, false);
}

Result<std::string> media_task_clear_by_type_with_stop(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto task_type, call.args.optional<std::string>("taskType"));
  NOLU_ASSIGN_OR_RETURN(auto stop_running, call.args.optional<bool>("stopRunning"));
  return clear_by_type(call, task_type, stop_running.value_or(false));
}

// A queued task leaves silently; a running one ends with its own "Task cancelled" event.
Result<std::string> media_task_cancel_task(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto task_id, call.args.required<std::string>("id"));
  if (auto cancelled = call.services.queue->cancel_task_by_id(task_id); !cancelled.ok())
    return err("[TASK_CANCEL] " + cancelled.error());
  return null_answer();
}

}  // namespace

void add_media_task_bodies(CommandBodies& bodies) {
  bodies["media_task_submit"] = media_task_submit;
  bodies["media_task_has_running_by_type"] = media_task_has_running_by_type;
  bodies["media_task_clear_by_type"] = media_task_clear_by_type;
  bodies["media_task_clear_by_type_with_stop"] = media_task_clear_by_type_with_stop;
  bodies["media_task_cancel_task"] = media_task_cancel_task;
}

}  // namespace nolu::commands
