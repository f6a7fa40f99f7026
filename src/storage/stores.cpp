/*
 * Passes the started database's stores from the start-up to waiting readers through one shared
 * pointer, guarded by a mutex and announced by a condition variable.
 */
#include "storage/stores.h"

#include <fmt/format.h>

namespace nolu::storage {

std::string database_not_ready_text(std::chrono::milliseconds waited) {
  if (waited.count() % 1000 == 0) return fmt::format("database pool is not ready after {} s", waited.count() / 1000);
  return fmt::format("database pool is not ready after {} ms", waited.count());
}

void Database::publish(Stores stores) {
  auto published = std::make_shared<const Stores>(std::move(stores));
  {
    std::lock_guard lock(mutex_);
    // The replaced stores are released outside the lock, by `published` going out of scope.
    std::swap(stores_, published);
  }
  // Notified after the lock is released, so a woken reader does not run straight into a held
  // mutex.
  ready_.notify_all();
}

Result<std::shared_ptr<const Stores>> Database::stores() const {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, ready_timeout_, [this] { return stores_ != nullptr; }))
    return err(database_not_ready_text(ready_timeout_));
  return stores_;
}

}  // namespace nolu::storage
