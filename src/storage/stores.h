// The stores of one open database, and the point where the storage start-up publishes them
// for everyone who needs them later (the command bodies, the queue).
//
// Ownership: Stores is a bundle of shared handles; copies share the pool. A Database is
// shared (std::shared_ptr) by the start-up that fills it and the services that read it; it
// keeps the published stores alive for its own life, and a caller keeps the stores it was
// handed for as long as it holds them.
//
// Threads: Database is thread-safe. stores() blocks the calling thread while nothing is
// published, at most for the ready time-out; call it from worker threads (task or blocking
// pool), never from the GTK main loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "storage/database_owner.h"
#include "storage/media_queue.h"
#include "storage/pending_files.h"
#include "storage/pool.h"
#include "storage/task_history.h"
#include "storage/updater_guard.h"

namespace nolu::storage {

struct Stores {
  explicit Stores(PoolHandle pool)
      : pool(pool), media_queue(pool), task_history(pool), updater_guard(pool), pending_files(pool) {}

  PoolHandle pool;
  MediaQueueStore media_queue;
  TaskHistoryStore task_history;
  UpdaterGuardStore updater_guard;
  PendingFilesStore pending_files;
  // The start-up's claim on the database's unfinished rows (see database_owner.h); held as
  // long as the stores live. Without a claim the rows are this process's own.
  std::shared_ptr<const DatabaseOwner> owner;

  // True when this process may take back the rows an ended process left.
  bool owns_unfinished_rows() const { return !owner || owner->owns(); }
};

// How long a user of the database waits for the start-up to publish it.
inline constexpr std::chrono::milliseconds kDatabaseReadyTimeout{30'000};

// "database pool is not ready after 30 s" (whole seconds), else "... after 250 ms".
std::string database_not_ready_text(std::chrono::milliseconds waited);

class Database {
 public:
  explicit Database(std::chrono::milliseconds ready_timeout = kDatabaseReadyTimeout) : ready_timeout_(ready_timeout) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Publishes the stores of the opened database and wakes every waiter. Publishing again
  // replaces them for later calls.
  void publish(Stores stores);

  // The published stores; while none are published, waits for the publication up to the
  // ready time-out, then fails with database_not_ready_text.
  Result<std::shared_ptr<const Stores>> stores() const;

 private:
  const std::chrono::milliseconds ready_timeout_;
  mutable std::mutex mutex_;  // guards stores_; ready_ is notified once they are published
  mutable std::condition_variable ready_;
  std::shared_ptr<const Stores> stores_;
};

}  // namespace nolu::storage
