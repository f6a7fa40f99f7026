// The update package on disk while it downloads, is checked and is installed, so that no
// copy of it is held in memory.
//
// It lives in a folder of the user's own (made 0700 and checked: ours, no link), normally
// paths::update_downloads_dir(): on disk, where a package of hundreds of MiB costs no
// memory, unlike a tmpfs. Its name is fresh, created with O_CREAT|O_EXCL and mode 0600, and
// everything after goes through the descriptor that created it. The name is removed when
// the object ends, whether the package was installed or refused, and a download that
// starts removes what an earlier run left when it ended mid-download: no name is needed
// once a file is open, so an open one loses nothing.
//
// Threads: one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "base/result.h"
#include "shell/unique_fd.h"

namespace nolu::shell::updater {

class PackageFile {
 public:
  static Result<std::unique_ptr<PackageFile>> create(const std::filesystem::path& folder);
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

  Status append(std::span<const std::uint8_t> piece);

 private:
  PackageFile(UniqueFd fd, std::filesystem::path path);

  UniqueFd fd_;
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::uint64_t size_ = 0;
};

// Hands the file open as `fd` to `take` from its first byte to its last, one piece of
// 64 KiB at a time through one buffer (read at its own offsets: the descriptor's position is
// left alone); stops at the first failure of either.
Status read_in_pieces(int fd, const std::function<Status(std::span<const std::uint8_t> piece)>& take);

}  // namespace nolu::shell::updater
