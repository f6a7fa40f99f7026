// Finding, loading and initialising FFmpeg.
//
// The programs link Debian's FFmpeg normally; in a portable build their RUNPATH ($ORIGIN
// and $ORIGIN/resources/ffmpeg/linux) lets a bundled copy win at start (the Debian package
// has none: NOLU_PORTABLE_RUNPATH in src/media/CMakeLists.txt). At start-up the shell
// calls load_ffmpeg_libraries once with the resource folder: it searches the executable's
// folder, the resource folder and bundled_ffmpeg_dir for libavformat, puts the folder at
// the front of the PATH that children get (process::set_child_variable, so the bundled
// `ffmpeg` program is found by them; the process's own environment is left alone, as
// other threads may already read it), dlopens the library, checks that it exports
// avformat_version and keeps it loaded for the process.
//
// Threads: the loader runs once on the start-up thread; ffmpeg_init_once may be called
// from any thread at any time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu::media {

// The library the loader looks for; without it, names that begin with it (libavformat.so.59).
inline constexpr std::string_view kAvformatLibraryName = "libavformat.so";

struct FfmpegLoadError {
  enum class Kind { LibraryNotFound, SymbolNotFound, LoadError };
  Kind kind = Kind::LoadError;
  std::string detail;

  // The variant's prefix followed by the detail: "Library not found: …",
  // "Symbol not found: …", "Load error: …".
  std::string text() const;
};

// <resource>/resources/ffmpeg/linux when <resource>/resources is a folder, else
// <resource>/ffmpeg/linux. Never fails and does not check that the result exists.
std::filesystem::path bundled_ffmpeg_dir(const std::filesystem::path& resource_dir);

// Tries the executable's folder, the resource folder, then bundled_ffmpeg_dir, and
// returns the folder the library was loaded from. When none of the three holds the library
// (an installed program, which uses the system's FFmpeg), the answer is no folder, with
// one Debug line. A folder that holds a library which fails to load is logged at Warn
// (the first two places); when the last place fails too after such a failure, the error
// is a LoadError "FFmpeg load attempts exhausted. Tried exe dir, resource root, and {dir}.
// Last error: {err}".
//
// The start-up step logs the outcome: Info "Loaded bundled FFmpeg from: " + the folder,
// or Warn "Failed to load bundled FFmpeg from " + bundled_ffmpeg_dir(resource) + ": " +
// error.text().
Result<std::optional<std::filesystem::path>, FfmpegLoadError> load_ffmpeg_libraries(
    const std::filesystem::path& resource_dir);

// One attempt in one folder; on success the loaded library replaces (and releases) the
// one held before.
Result<void, FfmpegLoadError> load_ffmpeg_from_dir(const std::filesystem::path& dir);

// dir/file_name when something exists there; else the first entry (byte order) of dir
// whose name begins with file_name (Debug line); else dir/file_name.
std::filesystem::path resolve_ffmpeg_library_file(const std::filesystem::path& dir, std::string_view file_name);

// PATH with `dir` in front: nullopt when PATH already holds it (compared component by
// component). An unset PATH becomes `dir` alone. Fails when `dir` contains ":", which
// cannot be written into a ":"-separated list.
Result<std::optional<std::string>> path_with_dir_first(const char* current_path, const std::filesystem::path& dir);

// The file the held library was loaded from, if any.
std::optional<std::filesystem::path> loaded_ffmpeg_library();

// The libavformat file the process actually uses (the one its calls go to).
std::optional<std::filesystem::path> mapped_avformat_library();

// One-time FFmpeg initialisation (device registration). Returns the stored outcome: success,
// or "FFmpeg init failed: {e}" for every call after a failure.
Status ffmpeg_init_once();

}  // namespace nolu::media
