#include "base/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace nolu::files {
namespace {

// The held files by the name their writers are handed.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, int> descriptors;
};

Registry& registry() {
  static Registry* instance = new Registry();  // used until the last job's statics are gone
  return *instance;
}

int held_descriptor(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto found = r.descriptors.find(path);
  return found == r.descriptors.end() ? -1 : found->second;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// As many links as the kernel's own walk follows before it gives up with ELOOP.
constexpr int kMaxFolderLinks = 40;
constexpr const char* kForeignLinkReason = "the path leads through a symbolic link of another user: ";

void split_folder_names(std::string_view path, std::deque<std::string>& names, bool at_front) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (at_front) names.insert(names.begin(), parts.begin(), parts.end());
  else names.insert(names.end(), parts.begin(), parts.end());
}

// A link this process's user or root made: one the user chose, or the system's own.
bool folder_link_is_trusted(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

FolderOpenError folder_errno(int error_number) { return FolderOpenError{error_number, std::strerror(error_number)}; }

// The text a link holds, read through the descriptor of the link itself (the one checked).
Result<std::string, FolderOpenError> folder_link_target(int link_fd, off_t size) {
  std::string target(static_cast<std::size_t>(size > 0 ? size : PATH_MAX) + 1, '\0');
  const ssize_t n = ::readlinkat(link_fd, "", target.data(), target.size());
  if (n < 0) return Err<FolderOpenError>{folder_errno(errno)};
  if (n == 0) return Err<FolderOpenError>{folder_errno(ENOENT)};  // an empty link leads nowhere
  if (static_cast<std::size_t>(n) >= target.size()) return Err<FolderOpenError>{folder_errno(ENAMETOOLONG)};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Walks `path` one name at a time, each opened with O_PATH|O_NOFOLLOW and looked at before
// the next, so every link followed is one that was checked. Returns the folder's O_PATH
// descriptor.
Result<int, FolderOpenError> walk_to_output_folder(const std::string& path) {
  const bool absolute = !path.empty() && path.front() == '/';
  int current = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return Err<FolderOpenError>{folder_errno(errno)};
  std::deque<std::string> names;
  split_folder_names(path, names, false);
  std::string walked = absolute ? "" : ".";  // for the reason: where the walk stands
  int links = 0;
  const auto fail = [&current](FolderOpenError error) {
    ::close(current);
    return Err<FolderOpenError>{std::move(error)};
  };
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".") continue;
    // Asked for as a folder first, so that one mounted on demand is mounted; a link (or
    // anything else) answers ENOTDIR and is then opened as itself.
    int next = ::openat(current, name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (next < 0 && errno == ENOTDIR) next = ::openat(current, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(folder_errno(errno));
    struct stat info {};
    if (::fstat(next, &info) != 0) {
      const int error_number = errno;
      ::close(next);
      return fail(folder_errno(error_number));
    }
    const std::string here = walked + "/" + name;
    if (S_ISLNK(info.st_mode)) {
      if (!folder_link_is_trusted(info) || ++links > kMaxFolderLinks) {
        ::close(next);
        return fail(folder_link_is_trusted(info) ? folder_errno(ELOOP) : FolderOpenError{0, kForeignLinkReason + here});
      }
      auto target = folder_link_target(next, info.st_size);
      ::close(next);
      if (!target.ok()) return fail(target.take_error());
      if (!target->empty() && target->front() == '/') {
        ::close(current);
        current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (current < 0) return Err<FolderOpenError>{folder_errno(errno)};
        walked.clear();
      }
      split_folder_names(*target, names, true);
      continue;
    }
    ::close(current);
    current = next;
    walked = here;
    if (!S_ISDIR(info.st_mode)) return fail(folder_errno(ENOTDIR));
  }
  return current;
}

}  // namespace

Result<std::shared_ptr<const OutputFolder>, FolderOpenError> OutputFolder::open(const std::string& path) {
  auto fd = walk_to_output_folder(path);
  if (!fd.ok()) return Err<FolderOpenError>{fd.take_error()};
  return std::shared_ptr<const OutputFolder>(new OutputFolder(*fd, path));
}

OutputFolder::~OutputFolder() { ::close(fd_); }

std::string OutputFolder::path_of(const std::string& name) const {
  return path_.empty() || path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

bool OutputFolder::removed() const {
  struct stat info {};
  return ::fstat(fd_, &info) == 0 && info.st_nlink == 0;
}

bool OutputFolder::moved_away() const {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd_, &held) != 0) return false;
  if (::stat(path_.empty() ? "." : path_.c_str(), &named) != 0) return true;
  return named.st_dev != held.st_dev || named.st_ino != held.st_ino;
}

Result<std::unique_ptr<HeldFile>, int> HeldFile::create(std::shared_ptr<const OutputFolder> folder,
                                                        const std::string& name, mode_t mode) {
  const int fd = ::openat(folder->fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Err<int>{errno};
  return std::unique_ptr<HeldFile>(new HeldFile(std::move(folder), fd, name));
}

HeldFile::HeldFile(std::shared_ptr<const OutputFolder> folder, int fd, std::string name)
    : folder_(std::move(folder)), fd_(fd), name_(std::move(name)), path_(folder_->path_of(name_)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.descriptors[path_] = fd_;
}

HeldFile::~HeldFile() {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.descriptors.erase(path_);
  }
  // A link renamed over the name goes too (removing a link never touches what it names).
  if (!moved_ && (name_is_this_file(name_) || name_is_link(name_))) ::unlinkat(folder_->fd(), name_.c_str(), 0);
  ::close(fd_);
}

bool HeldFile::name_is_this_file(const std::string& name) const {
  struct stat named {
  }, held{};
  if (::fstatat(folder_->fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(fd_, &held) != 0)
    return false;
  return S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool HeldFile::name_is_link(const std::string& name) const {
  struct stat named {};
  return ::fstatat(folder_->fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(named.st_mode);
}

Status HeldFile::move_to(const std::string& final_name) {
  if (folder_->removed()) return err(std::string(kOutputFolderRemovedText));
  if (folder_->moved_away()) return err(std::string(kOutputFolderMovedText));
  if (!name_is_this_file(name_)) return err(std::string(kOutputReplacedText));
  const int folder_fd = folder_->fd();
  if (::renameat(folder_fd, name_.c_str(), folder_fd, final_name.c_str()) != 0)
    return err(std::string(std::strerror(errno)));
  if (!name_is_this_file(final_name)) {
    // Someone renamed their own name over ours between the check and the rename: what was
    // moved is theirs, and it must not stay under the output's name.
    ::unlinkat(folder_fd, final_name.c_str(), 0);
    return err(std::string(kOutputReplacedText));
  }
  moved_ = true;
  return {};
}

Result<int, int> open_output_for_writing(const std::string& path, mode_t mode) {
  const int held = held_descriptor(path);
  if (held >= 0) {
    const int fd = ::open(fd_path(held).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return Err<int>{errno};
    return fd;
  }
  // Anyone who can write the folder can plant a FIFO or a device under the name: the open
  // must not wait for a reader, and only a regular file is written.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return Err<int>{errno};
  struct stat info {};
  int refusal = 0;
  if (::fstat(fd, &info) != 0) refusal = errno;
  else if (!S_ISREG(info.st_mode)) refusal = EINVAL;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) refusal = errno;
  if (refusal != 0) {
    ::close(fd);
    return Err<int>{refusal};
  }
  return fd;
}

std::string descriptor_path(const std::string& path) {
  const int held = held_descriptor(path);
  return held >= 0 ? fd_path(held) : path;
}

namespace {
thread_local InputHold* t_input_hold = nullptr;
}  // namespace

InputHold::InputHold() : previous_(t_input_hold) { t_input_hold = this; }

InputHold::~InputHold() {
  t_input_hold = previous_;
  for (const Held& held : held_) ::close(held.fd);
}

int held_input_descriptor(const std::string& path) {
  for (const InputHold* hold = t_input_hold; hold; hold = hold->previous_)
    for (const InputHold::Held& held : hold->held_)
      if (held.path == path) return held.fd;
  return -1;
}

void keep_held_input(const std::string& path, int fd) {
  if (!t_input_hold || held_input_descriptor(path) >= 0) return;
  const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kept >= 0) t_input_hold->held_.push_back(InputHold::Held{path, kept});
}

Result<std::string> held_input_path(const std::string& path) {
  if (!t_input_hold) return path;
  if (const int held = held_input_descriptor(path); held >= 0) return fd_path(held);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return err(std::string(std::strerror(errno)));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return err(std::string("Not a regular file"));
  }
  t_input_hold->held_.push_back(InputHold::Held{path, fd});
  return fd_path(fd);
}

Status copy_into_output(int source, const std::string& path) {
  struct stat info {};
  if (::fstat(source, &info) != 0) return err(std::string(std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return err(std::string("Not a regular file"));
  auto out = open_output_for_writing(path, 0644);
  if (!out.ok()) return err(std::string(std::strerror(out.error())));
  char buffer[1 << 16];
  int failure = 0;
  off_t at = 0;
  for (;;) {
    // From the start, whatever the descriptor's offset: it may be shared with a reader.
    const ssize_t n = ::pread(source, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    if (!write_all(*out, buffer, static_cast<std::size_t>(n))) {
      failure = errno ? errno : EIO;
      break;
    }
    at += n;
  }
  if (::close(*out) != 0 && failure == 0) failure = errno;
  if (failure != 0) return err(std::string(std::strerror(failure)));
  return {};
}

Result<std::uint64_t, int> output_file_size(const std::string& path) {
  const int held = held_descriptor(path);
  const int fd = held >= 0 ? held : ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Err<int>{errno};
  struct stat info {};
  const int looked = ::fstat(fd, &info);
  const int code = errno;
  if (held < 0) ::close(fd);
  if (looked != 0) return Err<int>{code};
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace nolu::files
