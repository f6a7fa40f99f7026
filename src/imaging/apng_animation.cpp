/*
 * Turns a list of RGBA frames into one animated PNG by running an external ffmpeg. Each frame is
 * first written as a numbered PNG in a private working folder, and a concat list beside them gives
 * ffmpeg the order and the delays. The child process writes through a descriptor opened here, and
 * its exit status decides success. The folder must outlive the child, so its owner is a local of
 * the encoding function and removes everything on each return path.
 */
#include "imaging/apng_animation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/failure_texts.h"
#include "base/clock.h"
#include "base/held_file.h"
#include "base/paths.h"
#include "base/process.h"
#include "imaging/codecs.h"

namespace nolu::imaging {

namespace fs = std::filesystem;

namespace {

// The regular-file test matters because directories usually carry the execute bit too: a folder
// named ffmpeg would otherwise be chosen as the program. A symbolic link to an executable file
// passes, since stat follows links.
bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string system_error_text(int code) { return std::strerror(code); }

// The working folder, removed with its contents when the owner ends.
class WorkingFolder {
 public:
  static Result<WorkingFolder> create(const fs::path& parent) {
    const std::string pattern =
        (parent / ("nolu_apng_" + std::to_string(::getpid()) + "_" + std::to_string(clock::now_ms()) + "_XXXXXX"))
            .string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, null-terminated copy
    // of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) return err(system_error_text(errno));
    return WorkingFolder(fs::path(name.data()));
  }
  // Clearing the source path leaves one owner; otherwise the moved-from object's destructor would
  // delete the folder still in use.
  WorkingFolder(WorkingFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  WorkingFolder& operator=(WorkingFolder&&) = delete;
  ~WorkingFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Creates the file or fails: O_EXCL refuses a name that already exists. Short writes continue from
// where they stopped and EINTR is retried, so success means that write accepted every byte and
// close reported no error.
Status write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(system_error_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The code is saved before close can overwrite errno; a write that returns 0 sets no errno,
      // so it is reported as EIO.
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return err(system_error_text(code));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return err(system_error_text(errno));
  return {};
}

// Pads to six digits, so index 7 gives frame_000007.png; longer numbers keep all their digits and
// stay unique.
std::string frame_file_name(std::size_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "frame_" + digits + ".png";
}

// Frames are encoded and written one at a time, so only one compressed PNG is in memory beside the
// list. The returned paths keep the frame order, which the concat list relies on.
Result<std::vector<fs::path>> write_frame_files(const fs::path& folder, const AnimationFrames& frames) {
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto png = codec::encode_png(frames[i].image, codec::PngLevel::Fastest);
    if (!png.ok()) return err(failure_text::kApngFrameWriteFailed + png.error());
    files.push_back(folder / frame_file_name(i));
    Status written =
        write_new_file(files.back(), std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    if (!written.ok()) return err(failure_text::kApngFrameWriteFailed + written.error());
  }
  return files;
}

// Inside single quotes the concat syntax has no escape, so a quote closes the string, adds an
// escaped quote and reopens it: it's becomes it'\''s.
std::string quoted_for_concat(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

std::string exit_code_text(const process::Outcome& outcome) {
  return outcome.signal != 0 ? std::string("None") : "Some(" + std::to_string(outcome.exit_code) + ")";
}

}  // namespace

// The first executable candidate wins, the program's own folder before the resource folders. If
// none qualifies the result is the bare name, not a path.
fs::path find_ffmpeg_program(const std::optional<fs::path>& executable_dir,
                             const std::optional<fs::path>& resource_dir) {
  std::vector<fs::path> candidates;
  if (executable_dir) candidates.push_back(*executable_dir / "ffmpeg");
  if (resource_dir) {
    candidates.push_back(*resource_dir / "ffmpeg");
    candidates.push_back(*resource_dir / "resources" / "ffmpeg");
    candidates.push_back(*resource_dir / "ffmpeg" / "linux" / "ffmpeg");
  }
  for (const fs::path& candidate : candidates)
    if (is_executable_file(candidate)) return candidate;
  return "ffmpeg";
}

// An unknown executable or resource folder only drops its candidates, while a missing temporary
// folder fails the call.
Result<ApngTools> default_apng_tools() {
  NOLU_ASSIGN_OR_RETURN(auto temp, paths::private_temp_dir());
  auto exe = paths::executable_dir();
  auto resources = paths::resource_dir();
  return ApngTools{find_ffmpeg_program(exe.ok() ? std::optional(*exe) : std::nullopt,
                                       resources.ok() ? std::optional(*resources) : std::nullopt),
                   temp};
}

// In an APNG, 0 plays means endless, so an absent, zero or negative count loops forever; 3 stays
// 3.
std::uint32_t apng_plays(std::optional<std::int32_t> loop_count) {
  return loop_count && *loop_count >= 1 ? static_cast<std::uint32_t>(*loop_count) : 0;
}

// Seconds in plain decimal notation, independent of the locale: 40 ms gives 0.04, and 0 counts as
// 1 ms and gives 0.001.
std::string apng_duration_text(std::uint32_t delay_ms) {
  std::array<char, 64> buffer{};
  const double seconds = std::max<std::uint32_t>(delay_ms, 1) / 1000.0;
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
  return std::string(buffer.data(), end);
}

std::string apng_concat_list(const std::vector<fs::path>& frame_files, const AnimationFrames& frames) {
  std::string list = "ffconcat version 1.0\n";
  for (std::size_t i = 0; i < frame_files.size() && i < frames.size(); ++i) {
    list += "file '" + quoted_for_concat(frame_files[i].string()) + "'\n";
    // Still images are read at 25 frames per second by default, a 40 ms step; a rate of 1000 lets
    // delays be kept to the millisecond.
    list += "option framerate 1000\n";
    list += "duration " + apng_duration_text(frames[i].delay_ms) + "\n";
  }
  return list;
}

Status encode_apng_with_ffmpeg(const ApngTools& tools, const std::string& output_path, const AnimationFrames& frames,
                               std::optional<std::int32_t> loop_count) {
  // This check also protects frames.back() below, which needs at least one frame.
  if (frames.empty()) return err(std::string(failure_text::kApngFrameWriteFailed) + "no frame to write");
  auto folder = WorkingFolder::create(tools.temp_dir);
  if (!folder.ok()) return err(failure_text::kApngFolderNotCreated + folder.error());
  NOLU_ASSIGN_OR_RETURN(auto files, write_frame_files(folder->path(), frames));
  const fs::path list_path = folder->path() / "frames.txt";
  Status listed = write_new_file(list_path, apng_concat_list(files, frames));
  if (!listed.ok()) return err(failure_text::kApngListNotCreated + listed.error());

  // The child writes the file opened here (a job's held output is reopened through its own
  // descriptor; no link at the name is followed), never the name it could be handed.
  auto output = files::open_output_for_writing(output_path, 0644);
  if (!output.ok()) return err(failure_text::kApngNotMade + system_error_text(output.error()));
  struct OutputCloser {
    int fd;
    ~OutputCloser() { ::close(fd); }
  } output_closer{*output};
  // The list names frames by absolute or otherwise unrestricted paths, which concat accepts only
  // with -safe 0. The output already exists once opened, hence -y, and its descriptor path has no
  // extension, hence the explicit apng format. No later frame marks the end of the last one, so
  // its delay is passed separately.
  const std::vector<std::string> argv = {tools.ffmpeg_program.string(),
                                         "-y",
                                         "-f",
                                         "concat",
                                         "-safe",
                                         "0",
                                         "-i",
                                         list_path.string(),
                                         "-plays",
                                         std::to_string(apng_plays(loop_count)),
                                         "-final_delay",
                                         apng_duration_text(frames.back().delay_ms),
                                         "-pix_fmt",
                                         "rgba",
                                         "-f",
                                         "apng",
                                         "/proc/self/fd/" + std::to_string(process::kPassedFd)};
  process::Options options;
  options.pass_fd = *output;
  auto outcome = process::runner()(argv, options);
  if (!outcome.ok()) return err(failure_text::kApngNotStarted + outcome.error());
  if (!outcome->success()) return err(failure_text::kApngExitCode + exit_code_text(*outcome));
  return {};
}

}  // namespace nolu::imaging
