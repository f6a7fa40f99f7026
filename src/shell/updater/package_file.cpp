#include "shell/updater/package_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/paths.h"

namespace nolu::shell::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "package-";
constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kReadPieceBytes = 64 << 10;

bool is_package_name(const std::string& name) {
  return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

// What a run that ended mid-download left (a crash, a kill): a package's worth of disk each.
void remove_leftover_packages(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_package_name(it->path().filename().string())) ::unlink(it->path().c_str());
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

Result<std::unique_ptr<PackageFile>> PackageFile::create(const fs::path& folder) {
  if (auto made = paths::make_private_dir(folder); !made.ok())
    return err("cannot keep the update package: " + made.error());
  remove_leftover_packages(folder);
  std::string pattern = (folder / (std::string(kPrefix) + "XXXXXX" + std::string(kSuffix))).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemps creates the name with O_CREAT|O_EXCL and mode 0600, retrying on a taken name.
  UniqueFd fd(::mkostemps(name.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC));
  if (!fd.valid()) return err("cannot create the update package in " + folder.string() + ": " + errno_text());
  return std::unique_ptr<PackageFile>(new PackageFile(std::move(fd), fs::path(name.data())));
}

PackageFile::PackageFile(UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

// Only while the name still is this file: a leftover clean-up of another download may have
// removed it already, and the name may be someone's new file by now.
PackageFile::~PackageFile() {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) ::unlink(path_.c_str());
}

Status PackageFile::append(std::span<const std::uint8_t> piece) {
  while (!piece.empty()) {
    const ssize_t n = ::write(fd_.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return err("cannot write the update package to " + path_.string() + ": " + errno_text());
    piece = piece.subspan(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Status read_in_pieces(int fd, const std::function<Status(std::span<const std::uint8_t>)>& take) {
  std::vector<std::uint8_t> piece(kReadPieceBytes);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err("cannot read the update package: " + errno_text());
    if (n == 0) return {};
    NOLU_TRY(take(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n))));
    at += n;
  }
}

}  // namespace nolu::shell::updater
