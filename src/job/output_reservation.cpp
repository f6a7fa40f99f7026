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
#include "media/media_kind.h"
#include "media/output_paths.h"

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

// The parts every partial sibling of `final_path` shares: "<folder>/.<stem>.part-" and
// ".<ext>" (empty for a name without one).
struct SiblingPattern {
  std::string folder;
  std::string prefix;  // file name prefix
  std::string suffix;
};

SiblingPattern sibling_pattern(const std::string& final_path) {
  const fs::path path(final_path);
  SiblingPattern p;
  p.folder = path.parent_path().string();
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

// Creates a fresh partial sibling of `final_path` (0644, like the reservation), held open.
Result<std::unique_ptr<files::HeldFile>> create_sibling(const std::string& final_path) {
  const SiblingPattern p = sibling_pattern(final_path);
  int error_number = 0;
  for (int attempt = 0; attempt < kSiblingAttempts; ++attempt) {
    auto held = files::HeldFile::create(p.folder, p.prefix + random_tag() + p.suffix, 0644);
    if (held.ok()) return std::move(held).value();
    error_number = held.error();
    if (error_number != EEXIST) break;
  }
  return err("cannot create output file beside " + final_path + ": " + std::strerror(error_number));
}

// The reservation, or a link someone renamed over it: no link stays under an output's name.
void remove_reservation(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if ((S_ISREG(info.st_mode) && info.st_size == 0) || S_ISLNK(info.st_mode)) ::unlink(path.c_str());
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

}  // namespace

OutputNameWatch::OutputNameWatch(std::function<void(const std::string& path)> noted)
    : previous_(std::exchange(t_output_name_watch, std::move(noted))) {}

OutputNameWatch::~OutputNameWatch() { t_output_name_watch = std::move(previous_); }

Status require_absolute_output_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return {};
  return err("Output path must be absolute: " + path);
}

Result<std::unique_ptr<OutputReservation>> OutputReservation::reserve(const std::string& wanted_path) {
  // A blank path is the job's own error to report when it opens it.
  if (!wanted_path.empty()) NOLU_TRY(require_absolute_output_path(wanted_path));
  std::unique_ptr<OutputReservation> output(new OutputReservation());
  auto reserved = media::reserve_unique_output_path(wanted_path, t_output_name_watch);
  output->reserved_ = reserved.ok();
  output->path_ = output->reserved_ ? std::move(reserved).value() : media::unique_output_path(wanted_path);
  output->write_path_ = output->path_;
  if (!output->reserved_) return output;
  NOLU_ASSIGN_OR_RETURN(output->sibling_, create_sibling(output->path_));
  output->write_path_ = output->sibling_->path();
  return output;
}

OutputReservation::~OutputReservation() {
  if (committed_) return;
  sibling_.reset();  // removes the partial file
  if (reserved_) remove_reservation(path_);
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
  if (sibling_) {
    Status moved = sibling_->move_to(fs::path(path_).filename().string());
    if (!moved.ok()) return err("cannot move the finished output to " + path_ + ": " + moved.error());
  }
  committed_ = true;
  ipc::MediaDetails details = std::move(written).value();
  details.path = path_;
  events.complete(path_);
  return details;
}

bool output_in_place(const std::string& final_path, std::int64_t not_before_ms) {
  struct stat info {};
  return ::lstat(final_path.c_str(), &info) == 0 && info.st_size > 0 && ours_since(info, not_before_ms);
}

void remove_interrupted_output(const std::string& final_path, std::int64_t not_before_ms) {
  const SiblingPattern p = sibling_pattern(final_path);
  const std::string folder = p.folder.empty() ? "." : p.folder;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.size() < p.prefix.size() + p.suffix.size() || name.substr(0, p.prefix.size()) != p.prefix ||
          name.substr(name.size() - p.suffix.size()) != p.suffix)
        continue;
      const std::string sibling = (fs::path(folder) / std::string(name)).string();
      struct stat info {};
      if (::lstat(sibling.c_str(), &info) == 0 && ours_since(info, not_before_ms)) ::unlink(sibling.c_str());
    }
    ::closedir(dir);
  }
  struct stat info {};
  if (::lstat(final_path.c_str(), &info) == 0 && info.st_size == 0 && ours_since(info, not_before_ms))
    ::unlink(final_path.c_str());
}

Status require_output_file(const std::string& path, const std::string& missing_prefix) {
  struct stat info {};
  if (::stat(files::descriptor_path(path).c_str(), &info) != 0) return err(missing_prefix + std::strerror(errno));
  return {};
}

}  // namespace nolu::job
