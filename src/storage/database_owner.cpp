/*
 * Decides whether this process owns a database's unfinished rows by taking an exclusive flock on a
 * lock file beside it. claim() first looks for a live claim of this process to share, else opens
 * and locks the file. A refusal comes back as an object whose owns() is false and which carries
 * the reason, not as a null pointer. The process-wide table holds weak pointers, so it does not
 * keep a lock alive.
 */
#include "storage/database_owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/log.h"

namespace nolu::storage {
namespace {

std::mutex& claims_mutex() {
  static std::mutex m;
  return m;
}

// The live claims of this process, by lock file.
std::map<std::string, std::weak_ptr<const DatabaseOwner>>& claims() {
  static std::map<std::string, std::weak_ptr<const DatabaseOwner>> live;
  return live;
}

}  // namespace

std::filesystem::path owner_lock_file(const std::filesystem::path& database_file) {
  return database_file.string() + ".owner";
}

DatabaseOwner::~DatabaseOwner() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the flock
}

std::shared_ptr<const DatabaseOwner> DatabaseOwner::claim(const std::filesystem::path& database_file) {
  if (database_file.empty()) return std::shared_ptr<const DatabaseOwner>(new DatabaseOwner({}, -1, true, {}));
  const std::filesystem::path lock_file = owner_lock_file(database_file);
  std::lock_guard guard(claims_mutex());
  auto& live = claims();
  if (auto it = live.find(lock_file.string()); it != live.end()) {
    // An flock belongs to one open of the file, so a second open() in this process would be
    // refused by the first one's lock; the held claim is shared instead.
    if (auto held = it->second.lock(); held && held->owns()) return held;
  }
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const std::string why = fmt::format("cannot open {}: {}", lock_file.string(), std::strerror(errno));
    return std::shared_ptr<const DatabaseOwner>(new DatabaseOwner(lock_file, -1, false, why));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    const std::string why = error == EWOULDBLOCK
                                ? fmt::format("{} is held by another process", lock_file.string())
                                : fmt::format("cannot lock {}: {}", lock_file.string(), std::strerror(error));
    return std::shared_ptr<const DatabaseOwner>(new DatabaseOwner(lock_file, -1, false, why));
  }
  std::shared_ptr<const DatabaseOwner> owner(new DatabaseOwner(lock_file, fd, true, {}));
  // Refused claims are not entered, so a later claim tries the lock again.
  live[lock_file.string()] = owner;
  return owner;
}

}  // namespace nolu::storage
