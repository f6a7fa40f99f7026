#include "shell/assets/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "shell/assets/serving.h"

namespace nolu::shell::assets {

Result<std::string> requested_local_path(std::string_view request_path) {
  if (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  std::string path = text::percent_decode(request_path);
  NOLU_TRY(check_path_from_outside(path));
  return path;
}

Result<LocalFile, LocalRefusal> open_in_scope(const std::filesystem::path& path, const PathScope& scope) {
  auto allowed = scope.allowed_form(path);
  if (!allowed) return Err{LocalRefusal::kForbidden};
  return open_local_file(*allowed);
}

namespace {

// Walks the canonical path one component at a time from "/", each with O_NOFOLLOW: a
// canonical path holds no link, so any link met now was put there after the check.
UniqueFd open_without_links(const std::filesystem::path& canonical) {
  if (!canonical.is_absolute()) return UniqueFd();
  std::vector<std::string> names;
  for (const auto& part : canonical.relative_path()) names.push_back(part.string());
  if (names.empty()) return UniqueFd();
  UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; dir.valid() && i + 1 < names.size(); ++i)
    dir = UniqueFd(::openat(dir.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return UniqueFd();
  // Non-blocking, so that a FIFO inside the scope cannot hold the caller in open().
  return UniqueFd(::openat(dir.get(), names.back().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
}

}  // namespace

Result<LocalFile, LocalRefusal> open_local_file(const PathScope::Allowed& allowed) {
  UniqueFd fd = open_without_links(allowed.canonical);
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Err{LocalRefusal::kNotFound};
  const FileIdentity opened{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (allowed.identity && opened != *allowed.identity) return Err{LocalRefusal::kForbidden};
  return LocalFile{std::move(fd), allowed.canonical, static_cast<std::uint64_t>(st.st_size)};
}

Result<LocalFile, LocalRefusal> open_local_file(const std::filesystem::path& canonical) {
  return open_local_file(PathScope::Allowed{canonical, std::nullopt});
}

}  // namespace nolu::shell::assets
