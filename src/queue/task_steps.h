// Runs one taken task to its end: settles what the request leaves open (format, output
// path, kind of media), starts the history row, builds the task's event sender, runs the
// job, reports a failed job as one "error" event and finishes the history row.
//
// Threads: runs on the blocking-pool thread of the task, whose current task id is set, so
// the job's cancel check sees the task's mark. It locks nothing; the history writes run on
// the recorder's own thread.
#pragma once

#include "base/result.h"
#include "ipc/task_records.h"
#include "queue/history.h"
#include "queue/job_runners.h"
#include "queue/queue_state.h"
#include "shell/app_handle.h"

namespace nolu::queue {

// What a task needs besides its request; all borrowed for the call.
struct TaskContext {
  shell::AppHandlePtr app;
  QueueState& state;
  const JobRunners& jobs;
  TaskHistoryRecorder& history;
};

// Success once the job has run (its failure is reported through the event and the
// history); an error when the task could not start: a settling rule failed (no row, no
// event) or window "main" is missing ("Main window not found", the row stays "processing").
Status execute_task(const TaskContext& context, ipc::MediaTaskRequest request);

}  // namespace nolu::queue
