/*
 * Replaces the running program's file with a package read from a descriptor. The replacement
 * starts with the portable-install check, so a refusal comes before anything is written to disk.
 * The package is then copied piece by piece into a temporary sibling, which gets the old file's
 * mode, is flushed and closed, and is finally renamed over the program. Failures after the sibling
 * exists go through one lambda that removes it, leaving the old program in place.
 */
#include "shell/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/paths.h"
#include "shell/unique_fd.h"
#include "shell/updater/package_file.h"

namespace nolu::shell::updater {
namespace {

namespace fs = std::filesystem;

std::string system_error_text() { return std::strerror(errno); }

std::string not_portable_text(const fs::path& program) {
  return "this copy of nolu (" + program.string() +
         ") is not a portable install that this user can replace; update it the way it was installed "
         "(for example with the system's package manager)";
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return err("cannot write the new program: " + system_error_text());
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<fs::path> running_program_file() {
  // A relative or empty APPIMAGE value is ignored, since it would depend on the working directory;
  // the executable's own path is used then.
  if (const char* image = std::getenv("APPIMAGE"); image && *image == '/') return fs::path(image);
  return paths::executable_path();
}

InstallRules InstallRules::of_this_process() {
  return InstallRules{static_cast<std::uint32_t>(::getuid()),
                      {"/usr", "/bin", "/sbin", "/lib", "/opt", "/snap", "/nix/store", "/var/lib/flatpak"}};
}

namespace {

bool lies_under(const fs::path& path, const fs::path& prefix) {
  // Whole path components are compared, not characters: "/usr" covers "/usr/bin/nolu" but not
  // "/usrlocal/nolu". A path that ends before the prefix does is not under it.
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p)
    if (p == path.end() || *p != *q) return false;
  return true;
}

bool under_package_prefix(const fs::path& program, const InstallRules& rules) {
  std::error_code ec;
  // Both the path as given and its link-resolved form are tested, so a program reached through a
  // linked folder into "/opt" is still found. If resolving fails, the lexical form alone decides.
  const fs::path canonical = fs::weakly_canonical(program, ec);
  for (const fs::path& prefix : rules.package_prefixes)
    if (lies_under(program.lexically_normal(), prefix) || (!ec && lies_under(canonical, prefix))) return true;
  return false;
}

}  // namespace

Status check_portable_install(const fs::path& program, const InstallRules& rules) {
  // As root every ownership and access check passes: the system's copy would look portable.
  if (rules.user == 0) return err(not_portable_text(program));
  struct stat st {};
  // lstat does not follow a final link, so a symbolic link to the program fails the regular-file
  // test.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid == 0 || st.st_uid != rules.user)
    return err(not_portable_text(program));
  if (under_package_prefix(program, rules)) return err(not_portable_text(program));
  // The folder's permission matters because creating the sibling and renaming it both change the
  // directory, not the old file.
  if (::access(program.parent_path().c_str(), W_OK) != 0) return err(not_portable_text(program));
  return {};
}

Status replace_program(const fs::path& program, int package_fd, const InstallRules& rules) {
  NOLU_TRY(check_portable_install(program, rules));
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return err(not_portable_text(program));
  // The sibling shares the program's folder because rename cannot cross filesystems; for "nolu"
  // the pattern is ".nolu.update-XXXXXX".
  std::string pattern = (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return err("cannot create the new program beside " + program.string() + ": " + system_error_text());
  const std::string temp(name.data());
  auto fail = [&temp](std::string why) -> Status {
    ::unlink(temp.c_str());
    return err(std::move(why));
  };
  // Through one piece's buffer: the package is never whole in memory.
  auto written =
      read_in_pieces(package_fd, [&fd](std::span<const std::uint8_t> piece) { return write_all(fd.get(), piece); });
  if (!written.ok()) return fail(written.error());
  // The new program keeps the old one's owner (it is the replacing user's own file anyway);
  // one that cannot be given it would change hands, so the old program stays instead.
  if (st.st_uid != ::geteuid() && ::fchown(fd.get(), st.st_uid, st.st_gid) != 0)
    return fail("cannot give the new program the owner of " + program.string() + ": " + system_error_text());
  // The mode is set after fchown, which may clear set-id bits, and the data is flushed before the
  // rename makes it the program.
  if (::fchmod(fd.get(), st.st_mode & 07777) != 0 || ::fsync(fd.get()) != 0)
    return fail("cannot finish the new program: " + system_error_text());
  // Closed before the rename, because Linux can refuse to execute a file that is still open for
  // writing.
  fd.reset();
  if (::rename(temp.c_str(), program.c_str()) != 0)
    return fail("cannot put the new program in place: " + system_error_text());
  return {};
}

}  // namespace nolu::shell::updater
