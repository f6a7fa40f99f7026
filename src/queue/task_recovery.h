// Start-up of the queue after an earlier process ended while tasks ran (a kill, a crash, a
// power cut). Their media_queue rows are still marked taken, because a task's row leaves
// the queue only together with its finish history row.
//
// For each taken row, oldest first:
//   - its job had already moved a complete output into place (the output the row recorded
//     is a non-empty file made after the take): the task is recorded "finished" with that
//     output, in its own history row, and its queue row removed;
//   - else, when a cancel or stop had marked it, its partial sibling and still-empty
//     reservation are removed, it is recorded "cancelled" and its queue row removed: it
//     never runs again and no "complete" is sent for it;
//   - else its partial sibling and its still-empty reservation are removed, so that the
//     re-run writes the same output name.
// Then every remaining taken row waits again at the head of the queue in its old order; it
// runs again in the same history row. The caller starts a dispatcher when rows wait.
//
// Call it only while this process owns the queue (it holds the single-instance lock) and
// before any task runs. Only the process that owns the database's unfinished rows
// (Stores::owns_unfinished_rows, see storage/database_owner.h) takes them back: in any
// other it touches nothing and says so once (Warn). Blocking; errors are logged and leave
// the rows for the next start.
#pragma once

#include <cstdint>

namespace nolu::storage {
struct Stores;
}

namespace nolu::queue {

struct RecoveryReport {
  std::uint64_t finished = 0;   // recorded finished from their outputs
  std::uint64_t cancelled = 0;  // ended as cancelled, as a cancel or stop had asked
  std::uint64_t requeued = 0;   // waiting to run again
};

RecoveryReport recover_interrupted_tasks(const storage::Stores& stores);

}  // namespace nolu::queue
