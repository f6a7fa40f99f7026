// What the benchmark programs share around their measurements (child_measure.h measures):
// the count argument, a temporary folder of their own, inputs made with the ffmpeg
// program, and the verdict printed beside a number.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/child_measure.h"

namespace nolu::bench {

// The first argument as a whole number of at least 1 (rounds, rows, tasks); `fallback`
// without one.
inline int count_argument(int argc, char** argv, int fallback) {
  int count = fallback;
  if (argc > 1) std::from_chars(argv[1], argv[1] + std::char_traits<char>::length(argv[1]), count);
  return std::max(count, 1);
}

// A new folder "nolu-bench-<name>-XXXXXX" in the system's temporary folder, removed with
// everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("nolu-bench-" + name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// An input made by the ffmpeg program: its file name and the arguments before the output.
struct Fixture {
  std::string name;
  std::vector<std::string> args;
};

// Where a fixture made before is kept when $NOLU_BENCH_FIXTURES names a folder: under its
// name and a hash of its recipe, so that repeated runs of a benchmark (bench/compare-memory-roads
// runs each row many times, against two builds) make each input once and read the same bytes.
inline std::optional<std::filesystem::path> kept_fixture(const Fixture& fixture) {
  const char* folder = std::getenv("NOLU_BENCH_FIXTURES");
  if (!folder || !*folder) return std::nullopt;
  std::string recipe;
  for (const std::string& arg : fixture.args) recipe += arg + '\n';
  return std::filesystem::path(folder) / (std::to_string(std::hash<std::string>{}(recipe)) + "-" + fixture.name);
}

// Makes `fixture` in `folder` and returns its path; nothing, with a line on standard error,
// when ffmpeg fails.
inline std::optional<std::filesystem::path> make_fixture(const std::filesystem::path& folder, const Fixture& fixture) {
  const std::filesystem::path path = folder / fixture.name;
  const std::optional<std::filesystem::path> kept = kept_fixture(fixture);
  std::error_code ec;
  if (kept && std::filesystem::copy_file(*kept, path, std::filesystem::copy_options::overwrite_existing, ec))
    return path;
  std::vector<std::string> args = fixture.args;
  args.push_back(path.string());
  std::fflush(stdout);  // the child must not write our buffered lines again
  if (run_ffmpeg(args).ok) {
    if (kept) {  // whole or not at all, should this run be stopped meanwhile
      std::filesystem::path part = *kept;
      part += ".part";
      std::filesystem::create_directories(kept->parent_path(), ec);
      if (std::filesystem::copy_file(path, part, std::filesystem::copy_options::overwrite_existing, ec))
        std::filesystem::rename(part, *kept, ec);
    }
    return path;
  }
  std::fprintf(stderr, "could not make %s with ffmpeg\n", fixture.name.c_str());
  return std::nullopt;
}

// A photo-like JPEG of `size` ("2560x1600"): fine detail and grain, as a camera writes them.
inline Fixture photo_fixture(const std::string& name, const std::string& size) {
  return {name,
          {"-f", "lavfi", "-i", "mandelbrot=s=" + size + ",noise=alls=12:allf=t,gblur=sigma=0.7", "-frames:v", "1",
           "-q:v", "3"}};
}

// A progressive copy of the JPEG `baseline` at `out`, made with jpegtran; nothing when it fails.
inline std::optional<std::filesystem::path> progressive_copy(const std::filesystem::path& baseline,
                                                             const std::filesystem::path& out) {
  std::fflush(stdout);
  const bool made = measure_child([&] {
                      return exec_program({"jpegtran", "-progressive", "-outfile", out.string(), baseline.string()});
                    }).ok;
  if (made) return out;
  std::fprintf(stderr, "could not make %s with jpegtran\n", out.filename().c_str());
  return std::nullopt;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The verdict printed beside a number: "(ok)" when it meets its aim, else `otherwise`.
inline const char* verdict(bool meets_aim, const char* otherwise) { return meets_aim ? "(ok)" : otherwise; }

}  // namespace nolu::bench
