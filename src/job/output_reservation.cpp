#include "job/output_reservation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "base/held_file.h"
#include "media/files/media_io.h"
#include "media/files/media_kind.h"
#include "media/files/output_paths.h"

namespace nolu::job {
namespace {

namespace fs = std::filesystem;

// A sibling's name must fit NAME_MAX (255) with its dot, ".part-", the random part and the
// extension; a longer stem is cut (on a UTF-8 boundary, the name is only ours).
constexpr std::size_t kMaxSiblingStem = 160;
constexpr int kSiblingAttempts = 16;

std::string cut_stem(std::string_view stem) {
  if (stem.size() <= kMaxSiblingStem) return std::string(stem);
  std::size_t end = kMaxSiblingStem;
  while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
  return std::string(stem.substr(0, end));
}

// The parts every partial sibling of `final_path` shares: ".<stem>.part-" and ".<ext>"
// (empty for a name without one).
struct SiblingPattern {
  std::string prefix;  // file name prefix
  std::string suffix;
};

SiblingPattern sibling_pattern(const std::string& final_path) {
  SiblingPattern p;
  const std::string_view extension = media::file_extension(final_path);
  p.prefix = "." + cut_stem(media::file_stem(final_path)) + ".part-";
  if (!extension.empty()) p.suffix = "." + std::string(extension);
  return p;
}

std::string random_tag() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(generator()));
  return tag;
}

// Creates a fresh partial sibling of `final_path` in `folder` (0644, like the reservation), held open.
Result<std::unique_ptr<files::HeldFile>> create_sibling(const std::shared_ptr<const files::OutputFolder>& folder,
                                                        const std::string& final_path) {
  const SiblingPattern p = sibling_pattern(final_path);
  int error_number = 0;
  for (int attempt = 0; attempt < kSiblingAttempts; ++attempt) {
    auto held = files::HeldFile::create(folder, p.prefix + random_tag() + p.suffix, 0644);
    if (held.ok()) return std::move(held).value();
    error_number = held.error();
    if (error_number != EEXIST) break;
  }
  return err(kOutputNotCreatedText + final_path + ": " + std::strerror(error_number));
}

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

// Why nothing could be reserved, worded as the jobs word their failures.
std::string reservation_failure_text(const std::string& folder, int error_number, const std::string& text) {
  if (error_number == ENOENT || error_number == ENOTDIR) {
    const auto last = folder.find_last_not_of('/');
    return kOutputFolderMissingText + (last == std::string::npos ? folder : folder.substr(0, last + 1));
  }
  return kOutputNotCreatedText + (error_number != 0 ? std::string(std::strerror(error_number)) : text);
}

std::int64_t changed_ms(const struct stat& info) {
  const auto ms = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + static_cast<std::int64_t>(t.tv_nsec / 1'000'000);
  };
  return std::max(ms(info.st_mtim), ms(info.st_ctim));
}

// File times come from a coarser clock than the one the take was stamped with.
constexpr std::int64_t kClockSlackMs = 2000;

bool ours_since(const struct stat& info, std::int64_t not_before_ms) {
  return S_ISREG(info.st_mode) && changed_ms(info) + kClockSlackMs >= not_before_ms;
}

thread_local std::function<void(const std::string&)> t_output_name_watch;
thread_local std::function<void()> t_partial_file_hook;
thread_local std::function<void(const std::string&)> t_size_check_hook;

}  // namespace

OutputNameWatch::OutputNameWatch(std::function<void(const std::string& path)> noted)
    : previous_(std::exchange(t_output_name_watch, std::move(noted))) {}

OutputNameWatch::~OutputNameWatch() { t_output_name_watch = std::move(previous_); }

PartialFileHook::PartialFileHook(std::function<void()> between)
    : previous_(std::exchange(t_partial_file_hook, std::move(between))) {}

PartialFileHook::~PartialFileHook() { t_partial_file_hook = std::move(previous_); }

SizeCheckHook::SizeCheckHook(std::function<void(const std::string& write_path)> before)
    : previous_(std::exchange(t_size_check_hook, std::move(before))) {}

SizeCheckHook::~SizeCheckHook() { t_size_check_hook = std::move(previous_); }

void before_size_check(const std::string& write_path) {
  if (t_size_check_hook) t_size_check_hook(write_path);
}

Status require_absolute_output_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return {};
  return err("Output path must be absolute: " + path);
}

Result<std::unique_ptr<OutputReservation>> OutputReservation::reserve(const std::string& wanted_path) {
  // A blank path is the job's own error to report when it opens it.
  if (wanted_path.empty()) return std::unique_ptr<OutputReservation>(new OutputReservation());
  NOLU_TRY(require_absolute_output_path(wanted_path));
  const std::string folder_path = media::output_folder_of(wanted_path);
  auto folder = files::OutputFolder::open(folder_path);
  if (!folder.ok())
    return err(reservation_failure_text(folder_path, folder.error().error_number, folder.error().reason));
  return reserve_in(std::move(folder).value(), wanted_path);
}

Result<std::unique_ptr<OutputReservation>> OutputReservation::reserve_in(
    std::shared_ptr<const files::OutputFolder> folder, const std::string& wanted_path) {
  std::unique_ptr<OutputReservation> output(new OutputReservation());
  output->folder_ = std::move(folder);
  auto reserved = media::reserve_unique_output_name(*output->folder_, wanted_path, t_output_name_watch);
  if (!reserved.ok()) {
    // A folder removed since it was opened holds no name either.
    const int cause = output->folder_->removed() ? ENOENT : reserved.error().error_number;
    return err(reservation_failure_text(output->folder_->path(), cause, reserved.error().text));
  }
  output->path_ = std::move(reserved).value();
  if (t_partial_file_hook) t_partial_file_hook();
  NOLU_ASSIGN_OR_RETURN(output->sibling_, create_sibling(output->folder_, output->path_));
  output->write_path_ = output->sibling_->path();
  return output;
}

OutputReservation::~OutputReservation() {
  if (committed_) return;
  sibling_.reset();  // removes the partial file
  if (folder_ && !path_.empty()) remove_reservation();
}

// The reservation, or a link someone renamed over it: no link stays under an output's name.
void OutputReservation::remove_reservation() const {
  const std::string name = file_name_of(path_);
  struct stat info {};
  if (::fstatat(folder_->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if ((S_ISREG(info.st_mode) && info.st_size == 0) || S_ISLNK(info.st_mode)) ::unlinkat(folder_->fd(), name.c_str(), 0);
}

JobEvents OutputReservation::job_events(const JobEvents& events) const {
  JobEvents inner = events;
  inner.emit = [outer = events.emit](std::string_view type, std::optional<double> progress,
                                     std::optional<std::string> path, std::optional<std::string> message) {
    if (type == "complete" || !outer) return;
    outer(type, progress, std::move(path), std::move(message));
  };
  return inner;
}

JobResult<ipc::MediaDetails> OutputReservation::finish(JobResult<ipc::MediaDetails> written, const JobEvents& events) {
  if (!written.ok()) return written;
  // What was read is no longer the file: the output would pass off part of it as the whole.
  if (auto changed = media::changed_watched_input()) return err(kInputChangedText + *changed);
  if (sibling_) {
    Status moved = sibling_->move_to(file_name_of(path_));
    if (!moved.ok()) return err(kOutputNotMovedText + path_ + ": " + moved.error());
  }
  committed_ = true;
  ipc::MediaDetails details = std::move(written).value();
  details.path = path_;
  events.complete(path_);
  return details;
}

bool output_in_place(const std::string& final_path, std::int64_t not_before_ms) {
  const auto folder = files::OutputFolder::open(media::output_folder_of(final_path));
  struct stat info {};
  return folder.ok() && ::fstatat((*folder)->fd(), file_name_of(final_path).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         info.st_size > 0 && ours_since(info, not_before_ms);
}

void remove_interrupted_output(const std::string& final_path, std::int64_t not_before_ms) {
  const SiblingPattern p = sibling_pattern(final_path);
  const std::string folder = media::output_folder_of(final_path);
  // Listed, checked and removed through one descriptor, so each name removed is the one
  // checked; the folder is reached as the job's own was, through no other user's link.
  const auto opened = files::OutputFolder::open(folder);
  if (!opened.ok()) return;
  const int folder_fd = ::openat((*opened)->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  const auto remove_if_ours = [&](const std::string& name, bool only_empty) {
    struct stat info {};
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && ours_since(info, not_before_ms) &&
        (!only_empty || info.st_size == 0))
      ::unlinkat(folder_fd, name.c_str(), 0);
  };
  const int listed_fd = ::dup(folder_fd);
  if (DIR* dir = listed_fd >= 0 ? ::fdopendir(listed_fd) : nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.size() < p.prefix.size() + p.suffix.size() || name.substr(0, p.prefix.size()) != p.prefix ||
          name.substr(name.size() - p.suffix.size()) != p.suffix)
        continue;
      remove_if_ours(std::string(name), false);
    }
    ::closedir(dir);
  } else if (listed_fd >= 0) {
    ::close(listed_fd);
  }
  remove_if_ours(file_name_of(final_path), true);
  ::close(folder_fd);
}

Status require_output_file(const std::string& path, const std::string& missing_prefix) {
  struct stat info {};
  if (::stat(files::descriptor_path(path).c_str(), &info) != 0) return err(missing_prefix + std::strerror(errno));
  return {};
}

}  // namespace nolu::job
