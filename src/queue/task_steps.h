// Runs one taken task to its end: settles what the request leaves open (format, output
// path, kind of media), starts the history row, builds the task's event sender, runs the
// job, reports a failed job as one "error" event and finishes the history row.
//
// Threads: runs on the blocking-pool thread of the task, whose current task id is set, so
// the job's cancel check sees the task's mark. It locks nothing; the history writes run on
// the task's thread too, tried again until stored (history.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "ipc/task_records.h"
#include "queue/history.h"
#include "queue/job_runners.h"
#include "queue/queue_state.h"
#include "host/app_handle.h"

namespace nolu::queue {

// What a task needs besides its request; all borrowed for the call.
struct TaskContext {
  host::AppHandlePtr app;
  QueueState& state;
  const JobRunners& jobs;
  const TaskHistoryRecorder& history;
  std::int64_t queue_row_id = 0;  // the task's taken media_queue row
  // Notes an output name the job is about to create in the task's queue row.
  std::function<void(const std::string& output_path)> record_output;
  // What the task's history writes do when they keep failing (the user's notice).
  RetryHooks storage_hooks;
};

// How a task ended.
enum class TaskEnd {
  Finished,      // its finish row is stored and its queue row removed
  FinishUnsaved  // the queue stopped for the process's exit before the task's end was stored
                 // (or before its job started): the row stays taken for the next start
};

// The end once the job has run (its failure is reported through the event and the
// history); an error when the task could not start: a settling rule failed (no row, no
// event) or window "main" is missing ("Main window not found", the row stays "processing").
// The final "complete" (or "error") event goes out only after the finish row is stored.
Result<TaskEnd> execute_task(const TaskContext& context, ipc::MediaTaskRequest request);

}  // namespace nolu::queue
