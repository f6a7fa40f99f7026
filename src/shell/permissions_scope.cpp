/*
 * Keeps the lists of rules that say which paths the page may reach, and answers whether a path is
 * covered. Rules and queries both go through canonical_path, so they are compared in the same
 * form. Folder and path rules match by location alone, while a file grant also carries a device
 * and inode that must still match. WindowScopes fills its two scopes from the default folders,
 * then from picks, drops and output files.
 */
#include "shell/permissions_scope.h"

#include <sys/stat.h>

#include <system_error>

#include "base/path_check.h"
#include "base/paths.h"
#include "shell/permissions.h"

namespace nolu::shell {
namespace fs = std::filesystem;

Status check_path_from_outside(std::string_view path) { return paths::check_outside_path(path); }

// A relative path is refused because its meaning would depend on the working directory. Parts that
// do not exist yet are accepted and only tidied, so a file still to be created can be matched;
// other failures, such as a loop of links, give nothing.
std::optional<fs::path> canonical_path(const fs::path& path) {
  if (path.empty() || !path.is_absolute() || !check_path_from_outside(path.native()).ok()) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  // weakly_canonical keeps a trailing separator ("/a/b/" -> "/a/b/"); rules compare without.
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

namespace {

// Whether `path` is `root` or lies below it, component by component.
bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  // Comparing components rather than text keeps "/home/ab" out of "/home/a": the second names
  // differ. The end test comes first, since a path shorter than the root must not be read past its
  // end.
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

bool PathScope::covers(const Rule& rule, const fs::path& canonical) {
  switch (rule.depth) {
    case Depth::Exact: return canonical == rule.root;
    case Depth::Children: return canonical == rule.root || canonical.parent_path() == rule.root;
    case Depth::Recursive: return is_within(canonical, rule.root);
  }
  return false;
}

void PathScope::allow(const fs::path& path, Depth depth) {
  auto root = canonical_path(path);
  // A root that cannot be canonicalised adds no rule, and the caller is not told.
  if (!root) return;
  std::lock_guard lock(mutex_);
  rules_.push_back({std::move(*root), depth, std::nullopt});
}

void PathScope::allow_file(const fs::path& canonical, FileIdentity identity) {
  std::lock_guard lock(mutex_);
  for (auto& rule : rules_) {
    // Only an earlier file grant is replaced; a plain rule for the same path has no identity and
    // stays as it is. This leaves at most one file grant for each path.
    if (rule.identity && rule.root == canonical) {
      rule.identity = identity;
      return;
    }
  }
  rules_.push_back({canonical, Depth::Exact, identity});
}

namespace {

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  // lstat looks at the name itself, so a link is not a regular file here and has no identity.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<PathScope::Allowed> PathScope::allowed_form(const fs::path& path) const {
  // The disk is read before the lock is taken, so a slow one does not hold up other threads using
  // the scope.
  auto canonical = canonical_path(path);
  if (!canonical) return std::nullopt;
  std::optional<FileIdentity> granted_file;
  {
    std::lock_guard lock(mutex_);
    for (const auto& rule : rules_) {
      if (!covers(rule, *canonical)) continue;
      // A rule without an identity settles the matter at once. A file grant is only remembered,
      // because a wider rule may follow: with a grant for "/d/a" and a recursive rule for "/d",
      // the answer carries no identity and a replaced "/d/a" is still covered.
      if (!rule.identity) return Allowed{*canonical, std::nullopt};
      granted_file = rule.identity;
    }
  }
  if (!granted_file) return std::nullopt;
  return Allowed{*canonical, granted_file};
}

bool PathScope::allows(const fs::path& path) const { return canonical_if_allowed(path).has_value(); }

std::optional<fs::path> PathScope::canonical_if_allowed(const fs::path& path) const {
  auto allowed = allowed_form(path);
  if (!allowed) return std::nullopt;
  // A file grant covers the granted file only, not what now lies at its name.
  if (allowed->identity && identity_of(allowed->canonical) != allowed->identity) return std::nullopt;
  return allowed->canonical;
}

Status PathScope::check(const std::string& path) const {
  if (!allows(fs::path(path))) return err(forbidden_path_text(path));
  return {};
}

void WindowScopes::init_defaults(WindowScopes& scopes) {
  // A folder that cannot be determined is left out and the others are still added.
  if (auto home = paths::home_dir(); home.ok()) scopes.fs.allow(*home, PathScope::Depth::Recursive);
  if (auto downloads = paths::downloads_dir(); downloads.ok()) scopes.fs.allow(*downloads, PathScope::Depth::Recursive);
  if (auto thumbnails = paths::thumbnails_dir(); thumbnails.ok())
    scopes.asset.allow(*thumbnails, PathScope::Depth::Recursive);
  if (auto temp = paths::private_temp_dir(); temp.ok())
    scopes.asset.allow(*temp / "nolu-web-playback-cache", PathScope::Depth::Recursive);
}

void WindowScopes::add_picked(const fs::path& path, bool recursive) {
  std::error_code ec;
  // Before "::" the name fs means the namespace, as data members are ignored there; "fs." below is
  // the member scope. A path that is missing or cannot be examined counts as no folder and gets an
  // exact rule.
  if (!fs::is_directory(path, ec)) {
    fs.allow(path, PathScope::Depth::Exact);
    asset.allow(path, PathScope::Depth::Exact);
    return;
  }
  fs.allow(path, recursive ? PathScope::Depth::Recursive : PathScope::Depth::Children);
  asset.allow(path, PathScope::Depth::Recursive);
}

void WindowScopes::add_dropped(const fs::path& path) {
  std::error_code ec;
  PathScope::Depth depth = fs::is_directory(path, ec) ? PathScope::Depth::Recursive : PathScope::Depth::Exact;
  fs.allow(path, depth);
  asset.allow(path, depth);
}

void WindowScopes::add_output_file(const fs::path& path) {
  // The name as given must be the file itself: a row's output replaced by a link would
  // otherwise grant whatever the link points at.
  auto named = identity_of(path);
  if (!named) return;
  auto canonical = canonical_path(path);
  // The canonical path may differ from the given one when a parent folder is a link, so both must
  // lead to the same device and inode. A file swapped between the two looks is not granted.
  if (!canonical || identity_of(*canonical) != named) return;
  asset.allow_file(*canonical, *named);
}

}  // namespace nolu::shell
