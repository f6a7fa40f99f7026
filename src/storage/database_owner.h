// The owner of a database's unfinished rows: the one process that holds the lock file
// "<database file>.owner" beside it. Only the owner may take back the rows an ended
// process left (taken queue rows, "processing" history rows, recorded temporary files): a
// second program on the same file (another instance, the developer runner beside the
// window) would otherwise run a live process's tasks again.
//
// The lock is an flock() on its own file, held for the process's whole life and released
// by the kernel when the process ends, however it ends. It is never a POSIX (fcntl) lock
// and never on the database file itself: those belong to SQLite, and any descriptor of the
// database opened and closed beside SQLite would drop its locks.
//
// Ownership: claims share one lock per file inside a process (a process owns its own rows
// whichever of its pools asks); the lock goes when the last claim is dropped.
// Threads: claim() is thread-safe; a claim is immutable.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace nolu::storage {

class DatabaseOwner {
 public:
  // Takes the owner lock of `database_file`, or shares the one this process holds already.
  // A database without a file (in memory) is always owned by its one connection's process.
  static std::shared_ptr<const DatabaseOwner> claim(const std::filesystem::path& database_file);

  DatabaseOwner(const DatabaseOwner&) = delete;
  DatabaseOwner& operator=(const DatabaseOwner&) = delete;
  ~DatabaseOwner();

  bool owns() const { return owns_; }
  // "<database file>.owner"; empty for a database without a file.
  const std::filesystem::path& lock_file() const { return lock_file_; }
  // Why this process is not the owner ("held by another process", or the system's text).
  const std::string& refusal() const { return refusal_; }

 private:
  DatabaseOwner(std::filesystem::path lock_file, int fd, bool owns, std::string refusal)
      : lock_file_(std::move(lock_file)), fd_(fd), owns_(owns), refusal_(std::move(refusal)) {}

  std::filesystem::path lock_file_;
  int fd_ = -1;
  bool owns_ = false;
  std::string refusal_;
};

// "<database file>.owner"
std::filesystem::path owner_lock_file(const std::filesystem::path& database_file);

}  // namespace nolu::storage
