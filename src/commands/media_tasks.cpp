// The submission of media tasks into the queue.
#include "commands/bodies.h"
#include "ipc/json.h"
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
  auto pending = call.services.queue->submit(tasks);
  if (!pending.ok()) return err("[TASK_SUBMIT] " + pending.error());
  call.services.queue->start_worker(call.app);
  ipc::Json answer = ipc::Json::object();
  answer["pending_count"] = *pending;
  return ipc::write_json(answer);
}

}  // namespace

void add_media_task_bodies(CommandBodies& bodies) { bodies["media_task_submit"] = media_task_submit; }

}  // namespace nolu::commands
