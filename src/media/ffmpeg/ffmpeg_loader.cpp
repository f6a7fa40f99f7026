/*
 * Looks for a libavformat file in up to three folders, opens the first that works and holds its
 * handle in one mutex-guarded slot for the life of the process. Each attempt resolves the file
 * name, puts the folder on the children's PATH, opens the library, probes one symbol and only then
 * replaces the held handle. The result tells a plain absence, which is no error, from a library
 * that was found but failed. One-time FFmpeg initialisation is separate and does not depend on the
 * search.
 */
#include "media/ffmpeg/ffmpeg_loader.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

#include "base/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "media/ffmpeg/ffmpeg_log.h"
#include "media/log_targets.h"

namespace nolu::media {
namespace fs = std::filesystem;

namespace {

Err<FfmpegLoadError> load_failure(FfmpegLoadError::Kind kind, std::string detail) {
  return Err<FfmpegLoadError>{FfmpegLoadError{kind, std::move(detail)}};
}

// A dlopen handle, closed when released.
class LibraryHandle {
 public:
  LibraryHandle() = default;
  explicit LibraryHandle(void* handle, fs::path file) : handle_(handle), file_(std::move(file)) {}
  ~LibraryHandle() { reset(); }
  LibraryHandle(const LibraryHandle&) = delete;
  LibraryHandle& operator=(const LibraryHandle&) = delete;
  // The source gives up its handle, so dlclose runs once per dlopen.
  LibraryHandle(LibraryHandle&& o) noexcept : handle_(o.handle_), file_(std::move(o.file_)) { o.handle_ = nullptr; }
  LibraryHandle& operator=(LibraryHandle&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = o.handle_;
      file_ = std::move(o.file_);
      o.handle_ = nullptr;
    }
    return *this;
  }
  // Clears only the handle and keeps the file name, so whether a library is held must be judged by
  // get(), not by file().
  void reset() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }
  void* get() const { return handle_; }
  const fs::path& file() const { return file_; }

 private:
  void* handle_ = nullptr;
  fs::path file_;
};

// The library loaded last; holding it keeps it mapped until the process ends.
struct LoadedLibrary {
  std::mutex mutex;
  LibraryHandle handle;
};

LoadedLibrary& loaded_library() {
  static auto* slot = new LoadedLibrary();  // never destroyed: the library stays mapped
  return *slot;
}

std::string dl_failure(std::string_view call) {
  const char* detail = dlerror();
  // dlerror returns null when no error is pending, and building a string from null would be
  // undefined.
  if (!detail) return std::string(call) + " failed, but system did not report the error";
  return std::string(call) + " failed: " + detail;
}

// Path components that matter for equality: no empty or "." parts.
std::vector<std::string> path_components(std::string_view p) {
  std::vector<std::string> parts;
  if (!p.empty() && p.front() == '/') parts.emplace_back("/");
  std::size_t pos = 0;
  // The bound includes p.size() so that a path ending in "/" still ends cleanly: its last part is
  // empty and dropped. "/opt/./ff//linux/" gives "/", "opt", "ff", "linux". A ".." part is kept as
  // it is, and links are not resolved.
  while (pos <= p.size()) {
    std::size_t end = p.find('/', pos);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    pos = end + 1;
  }
  return parts;
}

// Empty entries are kept, because an empty PATH entry means the current directory and must survive
// the rejoin: "/usr/bin::/bin" gives three entries, the middle one empty. An empty value gives one
// empty entry.
std::vector<std::string> split_search_path(std::string_view value) {
  std::vector<std::string> entries;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = value.find(':', pos);
    if (end == std::string_view::npos) {
      entries.emplace_back(value.substr(pos));
      return entries;
    }
    entries.emplace_back(value.substr(pos, end - pos));
    pos = end + 1;
  }
}

// The PATH children get: the one set for them earlier, else the process's own.
std::optional<std::string> current_child_path() {
  if (auto set = process::child_variable("PATH")) return set;
  const char* own = std::getenv("PATH");
  return own ? std::optional<std::string>(own) : std::nullopt;
}

// Children find the bundled `ffmpeg` first. Only their environment changes: setenv on
// the process's own would race with getenv on threads that already run.
Result<void, FfmpegLoadError> put_dir_first_in_path(const fs::path& dir) {
  auto current = current_child_path();
  auto joined = path_with_dir_first(current ? current->c_str() : nullptr, dir);
  if (!joined.ok())
    return load_failure(FfmpegLoadError::Kind::LoadError, "Failed to join PATH entries: " + joined.error());
  // An empty optional means the folder is already listed, so the children's PATH is left
  // untouched.
  if (*joined && !process::set_child_variable("PATH", std::move(**joined)).ok())
    return load_failure(FfmpegLoadError::Kind::LoadError, "Failed to set PATH");
  return {};
}

void report_mapped_copy(const fs::path& loaded) {
  auto mapped = mapped_avformat_library();
  if (!mapped) return;
  std::error_code ec;
  // Compares the files themselves, so a symbolic link and its target count as the same. A failed
  // comparison returns false and ends in the warning.
  if (fs::equivalent(*mapped, loaded, ec)) {
    log::info(kLoaderLogTarget, "FFmpeg in use: {}", mapped->string());
  } else {
    log::warn(kLoaderLogTarget, "Loaded {} but FFmpeg in use is {}", loaded.string(), mapped->string());
  }
}

}  // namespace

std::string FfmpegLoadError::text() const {
  switch (kind) {
    case Kind::LibraryNotFound: return "Library not found: " + detail;
    case Kind::SymbolNotFound: return "Symbol not found: " + detail;
    // Leaves the switch for the shared return below, which also gives any other value of kind a
    // text.
    case Kind::LoadError: break;
  }
  return "Load error: " + detail;
}

fs::path bundled_ffmpeg_dir(const fs::path& resource_dir) {
  std::error_code ec;
  fs::path base = resource_dir / "resources";
  // With the error_code overload, a folder that cannot be examined counts as absent instead of
  // throwing.
  if (!fs::is_directory(base, ec)) base = resource_dir;
  return base / "ffmpeg" / "linux";
}

Result<std::optional<std::string>> path_with_dir_first(const char* current_path, const fs::path& dir) {
  const std::string dir_text = dir.string();
  if (dir_text.find(':') != std::string::npos) return err("path segment contains separator `:`");
  if (!current_path) return std::optional<std::string>(dir_text);
  const auto wanted = path_components(dir_text);
  auto entries = split_search_path(current_path);
  // A match at any position is enough, and the existing order then stays. With dir "/opt/ff",
  // "/usr/bin:/opt/ff/" gives no new value, while "/usr/bin:/bin" becomes "/opt/ff:/usr/bin:/bin".
  for (const auto& entry : entries)
    if (path_components(entry) == wanted) return std::optional<std::string>();
  std::string joined = dir_text;
  for (const auto& entry : entries) joined += ":" + entry;
  return std::optional<std::string>(joined);
}

fs::path resolve_ffmpeg_library_file(const fs::path& dir, std::string_view file_name) {
  fs::path candidate = dir / fs::path(std::string(file_name));
  std::error_code ec;
  if (fs::exists(candidate, ec)) return candidate;
  fs::directory_iterator it(dir, ec);
  // When the folder cannot be read, the plain path goes back to the caller, whose own existence
  // check then reports it as not found.
  if (ec) return candidate;
  std::vector<fs::path> matches;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Names that are not valid UTF-8 are passed over.
    if (!text::is_valid_utf8(name)) continue;
    if (text::starts_with(name, file_name)) matches.push_back(it->path());
  }
  if (matches.empty()) return candidate;
  // Directory order is unspecified, so sorting makes the choice repeatable. The order is by bytes,
  // not by version number: "libavformat.so.100" comes before "libavformat.so.59".
  std::sort(matches.begin(), matches.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  log::debug(kLoaderLogTarget, "FFmpeg lib '{}' not found, using fallback: {}", file_name, matches.front().string());
  return matches.front();
}

Result<void, FfmpegLoadError> load_ffmpeg_from_dir(const fs::path& dir) {
  const fs::path library = resolve_ffmpeg_library_file(dir, kAvformatLibraryName);
  std::error_code ec;
  if (!fs::exists(library, ec))
    return load_failure(FfmpegLoadError::Kind::LibraryNotFound, "FFmpeg library not found at: " + library.string());
  // Runs after the existence check, so a folder without the library never reaches the children's
  // PATH.
  NOLU_TRY(put_dir_first_in_path(dir));

  // Clears any older error, so that the text read after a failure belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call. RTLD_LOCAL keeps the
  // library's symbols from resolving references in libraries loaded afterwards.
  LibraryHandle handle(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL), library);
  if (!handle.get())
    return load_failure(FfmpegLoadError::Kind::LoadError, "Failed to load library: " + dl_failure("dlopen"));
  dlerror();
  // An early return here closes the new handle through its destructor and leaves the one held
  // before in place.
  if (!dlsym(handle.get(), "avformat_version"))
    return load_failure(FfmpegLoadError::Kind::SymbolNotFound, "avformat_version: " + dl_failure("dlsym"));

  {
    auto& slot = loaded_library();
    std::lock_guard lock(slot.mutex);
    // The new library is already open when the assignment closes the old one. If both are the same
    // file, dlopen has counted it twice and it stays mapped.
    slot.handle = std::move(handle);
  }
  report_mapped_copy(library);
  return {};
}

Result<std::optional<fs::path>, FfmpegLoadError> load_ffmpeg_libraries(const fs::path& resource_dir) {
  // A folder without the library is the normal case of an installed program: only a library
  // that is there and fails to load is worth a warning.
  bool some_folder_held_one = false;
  const auto missing = [](const FfmpegLoadError& e) { return e.kind == FfmpegLoadError::Kind::LibraryNotFound; };
  std::string searched;
  // When the executable's folder cannot be determined, this place is skipped and is also left out
  // of the debug line.
  if (auto exe_dir = paths::executable_dir(); exe_dir.ok()) {
    auto attempt = load_ffmpeg_from_dir(*exe_dir);
    if (attempt.ok()) return std::optional<fs::path>(*exe_dir);
    if (!missing(attempt.error())) {
      some_folder_held_one = true;
      log::warn(kLoaderLogTarget, "Failed to load FFmpeg from exe dir {}: {}", exe_dir->string(),
                attempt.error().text());
    }
    searched = exe_dir->string() + ", ";
  }
  auto attempt = load_ffmpeg_from_dir(resource_dir);
  if (attempt.ok()) return std::optional<fs::path>(resource_dir);
  if (!missing(attempt.error())) {
    some_folder_held_one = true;
    log::warn(kLoaderLogTarget, "Failed to load FFmpeg from resource root {}: {}", resource_dir.string(),
              attempt.error().text());
  }

  const fs::path bundled = bundled_ffmpeg_dir(resource_dir);
  attempt = load_ffmpeg_from_dir(bundled);
  if (attempt.ok()) return std::optional<fs::path>(bundled);
  // Needs all the places tried to be without a library. A broken one in the resource folder and
  // none in the bundled folder still gives the error, whose last part then says "Library not
  // found"; the real cause is in the earlier warning.
  if (!some_folder_held_one && missing(attempt.error())) {
    log::debug(kLoaderLogTarget, "No FFmpeg in the program's folders ({}{}, {}): the system's libraries are used",
               searched, resource_dir.string(), bundled.string());
    return std::optional<fs::path>();
  }
  return load_failure(FfmpegLoadError::Kind::LoadError,
                      "FFmpeg load attempts exhausted. Tried exe dir, resource root, and " + bundled.string() +
                          ". Last error: " + attempt.error().text());
}

std::optional<fs::path> loaded_ffmpeg_library() {
  auto& slot = loaded_library();
  std::lock_guard lock(slot.mutex);
  // The slot is empty until an attempt succeeds.
  if (!slot.handle.get()) return std::nullopt;
  return slot.handle.file();
}

std::optional<fs::path> mapped_avformat_library() {
  Dl_info info{};
  // Asks the dynamic linker which file holds the function this program's own calls reach, which
  // can differ from the file opened by the loader.
  if (!dladdr(reinterpret_cast<void*>(&avformat_version), &info) || !info.dli_fname) return std::nullopt;
  return fs::path(info.dli_fname);
}

Status ffmpeg_init_once() {
  // Device registration cannot report an error in the FFmpeg API we build against; the
  // stored outcome keeps the shape callers rely on should a later step be able to fail.
  static const std::string outcome = [] {
    // The log callback goes in first, so messages from device registration already pass through
    // it.
    install_ffmpeg_log();
    avdevice_register_all();
    return std::string();
  }();
  if (outcome.empty()) return {};
  return err(outcome);
}

}  // namespace nolu::media
