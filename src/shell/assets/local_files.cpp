#include "shell/assets/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "shell/assets/serving.h"

namespace nolu::shell::assets {

Result<std::string> requested_local_path(std::string_view request_path) {
  if (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  std::string path = percent_decode(request_path);
  NOLU_TRY(check_path_from_outside(path));
  return path;
}

Result<LocalFile, LocalRefusal> open_in_scope(const std::filesystem::path& path, const PathScope& scope) {
  auto canonical = scope.canonical_if_allowed(path);
  if (!canonical) return Err{LocalRefusal::kForbidden};
  return open_local_file(*canonical);
}

Result<LocalFile, LocalRefusal> open_local_file(const std::filesystem::path& canonical) {
  // Non-blocking, so that a FIFO inside the scope cannot hold the caller in open().
  UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Err{LocalRefusal::kNotFound};
  return LocalFile{std::move(fd), canonical, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace nolu::shell::assets
