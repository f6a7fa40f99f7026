/*
 * Finds an output name that does not clash with an existing entry, either by looking or by
 * creating the file. Both ways walk the same numbered names in first_accepted and differ in the
 * callback: unique_output_path passes a plain existence check, reserve_unique_output_name passes
 * an exclusive create. reserve_unique_output_path opens the folder and then hands over to the
 * second way, while audio_conversion_output_path builds its wanted name from the input and the
 * format and uses the first.
 */
#include "media/files/output_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/text.h"
#include "media/files/media_kind.h"
#include "media/sound/sound_formats.h"

namespace nolu::media {
namespace fs = std::filesystem;
namespace {

constexpr unsigned long long kMaxNumberedNames = 10000;

bool something_exists(const std::string& path) {
  std::error_code ec;
  // A check that ends in an error answers false, just as for a missing entry. So does a symbolic
  // link whose target is gone, because exists follows links.
  return fs::exists(fs::path(path), ec) && !ec;
}

// The pieces a numbered name is built from.
struct NameParts {
  std::string folder;  // empty for a bare file name
  std::string stem;
  std::string extension;  // empty for none
};

// "…/clips/" names the same entry as "…/clips": the name to number is "clips", in "…".
// A path of slashes only (the root) stays as it is.
std::string without_trailing_separators(const std::string& path) {
  const auto last = path.find_last_not_of('/');
  return last == std::string::npos ? path : path.substr(0, last + 1);
}

NameParts split_for_numbering(const std::string& given) {
  const std::string path = without_trailing_separators(given);
  NameParts parts;
  std::string_view name = file_name(path);
  // file_name returns the tail of `path`, so the difference in size is the folder text with its
  // slash: "a/b.mp4" leaves "a/". Equal sizes mean there is no slash, and the folder stays empty.
  if (name.size() < path.size()) {
    parts.folder = path.substr(0, path.size() - name.size());
    // After the trailing slashes are dropped, only a path of slashes alone has an empty name. Its
    // numbered names go to the working folder: "/" leads to "./output(1)".
    if (name.empty() && parts.folder.find_first_not_of('/') == std::string::npos) parts.folder = ".";
  }
  std::string_view stem = file_stem(path);
  // Stem and extension are checked separately, so a stem that is not valid UTF-8 becomes "output"
  // while a valid extension is kept.
  parts.stem = (stem.empty() || !text::is_valid_utf8(stem)) ? "output" : std::string(stem);
  std::string_view ext = file_extension(path);
  if (!ext.empty() && text::is_valid_utf8(ext)) parts.extension = ext;
  return parts;
}

// "a/clip.mp4" with n = 2 gives "a/clip(2).mp4"; ".env", which has no extension, gives ".env(2)".
std::string numbered_name(const NameParts& parts, unsigned long long n) {
  std::string name = parts.stem + "(" + std::to_string(n) + ")";
  if (!parts.extension.empty()) name += "." + parts.extension;
  if (parts.folder.empty()) return name;
  return (fs::path(parts.folder) / name).string();
}

// Walks the numbered names until `take` accepts one. The walk is bounded: a folder that
// answers "exists" for every name (or a name the system cuts short) must end in an error,
// not in a loop that never returns.
std::optional<std::string> first_accepted(const std::string& path,
                                          const std::function<bool(const std::string&)>& take) {
  const NameParts parts = split_for_numbering(path);
  for (unsigned long long n = 1; n <= kMaxNumberedNames; ++n) {
    std::string candidate = numbered_name(parts, n);
    if (take(candidate)) return text::to_valid_utf8(candidate);
  }
  return std::nullopt;
}

std::string no_free_name_text(const std::string& path) {
  return "no free output name beside " + path + " after " + std::to_string(kMaxNumberedNames) + " numbered names";
}

enum class CreateOutcome { Created, Exists, Failed };

// Only the last name in `path` is used. The folder is the one behind the descriptor, so the file
// lands there even if the folder has been renamed since it was opened.
CreateOutcome create_exclusive(const files::OutputFolder& folder, const std::string& path, int& error_number) {
  const std::string name(file_name(path));
  // O_CREAT with O_EXCL makes the existence test and the creation one step: a taken name, even a
  // dangling symbolic link, gives EEXIST and is left untouched. The process umask may narrow the
  // mode.
  int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    ::close(fd);
    return CreateOutcome::Created;
  }
  // This is set for Exists as well, so the number describes a failure only when the outcome is
  // Failed.
  error_number = errno;
  return errno == EEXIST ? CreateOutcome::Exists : CreateOutcome::Failed;
}

}  // namespace

std::string unique_output_path(const std::string& path) {
  if (text::trim(path).empty() || !something_exists(path)) return path;
  auto free = first_accepted(path, [](const std::string& candidate) { return !something_exists(candidate); });
  // When all the numbered names are taken, the path comes back as given although something exists
  // there; the return type has no room for an error.
  return free ? *free : path;
}

std::string output_folder_of(const std::string& path) { return split_for_numbering(path).folder; }

Result<std::string, OutputNameFailure> reserve_unique_output_name(
    const files::OutputFolder& folder, const std::string& given,
    const std::function<void(const std::string&)>& before_each) {
  using Failure = Err<OutputNameFailure>;
  if (text::trim(given).empty()) return Failure{{0, "output path is empty"}};
  const std::string path = without_trailing_separators(given);
  // The system would create the name cut at the NUL, which is not the name asked for.
  if (path.find('\0') != std::string::npos) return Failure{{0, "output path contains a NUL character"}};
  auto attempt = [&](const std::string& candidate, int& error_number) {
    // The callback runs before the create, so it hears of a name before this call can have made
    // the file. It also hears of names that turn out to be taken.
    if (before_each) before_each(candidate);
    return create_exclusive(folder, candidate, error_number);
  };
  const auto failed = [](const std::string& candidate, int error_number) {
    return Failure{{error_number, "cannot create output file " + candidate + ": " + std::strerror(error_number)}};
  };
  int error_number = 0;
  switch (attempt(path, error_number)) {
    case CreateOutcome::Created: return path;
    case CreateOutcome::Failed: return failed(path, error_number);
    case CreateOutcome::Exists: break;
  }
  std::string failed_path;
  // Returning true here means "stop walking", not "created": a failed create also stops the walk,
  // so that its cause is reported and no further names are tried. failed_path tells the two cases
  // apart afterwards.
  std::optional<std::string> reserved = first_accepted(path, [&](const std::string& candidate) {
    switch (attempt(candidate, error_number)) {
      case CreateOutcome::Created: return true;
      case CreateOutcome::Exists: return false;
      case CreateOutcome::Failed: failed_path = candidate; return true;
    }
    return true;
  });
  // This must be tested before `reserved` is used, which after a failed create holds a name that
  // was not made. error_number still belongs to that create, as the walk ended with it.
  if (!failed_path.empty()) return failed(failed_path, error_number);
  if (!reserved) return Failure{{0, no_free_name_text(path)}};
  return *reserved;
}

Result<std::string> reserve_unique_output_path(const std::string& given,
                                               const std::function<void(const std::string&)>& before_each) {
  // A blank path has to be refused before the folder is opened, because its folder text is empty
  // and that stands for the working folder.
  if (text::trim(given).empty()) return err("output path is empty");
  auto folder = files::OutputFolder::open(output_folder_of(given));
  if (!folder.ok()) {
    const std::string path = without_trailing_separators(given);
    return err("cannot create output file " + path + ": " + folder.error().reason);
  }
  auto reserved = reserve_unique_output_name(**folder, given, before_each);
  if (!reserved.ok()) return err(reserved.error().text);
  return std::move(reserved).value();
}

std::string_view audio_conversion_extension(std::string_view format) {
  const SoundFormat* row = sound_format_named(text::ascii_lower(format));
  return written_extension(row ? *row : sound_format("mp3"));
}

Result<std::string> audio_conversion_output_path(const std::string& input_path, std::string_view format) {
  std::string_view name = file_name(input_path);
  // A path that ends in "/" has an empty name, so "a/b/" fails here as well as "/".
  if (input_path.empty() || name.empty() || input_path.find_first_not_of('/') == std::string::npos)
    return err(failure_text::kNoInputFolder);
  std::string_view stem = file_stem(input_path);
  if (stem.empty() || stem == ".." || stem == "." || !text::is_valid_utf8(stem)) return err(failure_text::kNoInputName);
  const std::string folder = input_path.substr(0, input_path.size() - name.size());
  std::string output = std::string(stem) + "." + std::string(audio_conversion_extension(format));
  if (!folder.empty()) output = (fs::path(folder) / output).string();
  // The wanted name can be the input itself: converting "a/x.mp3" to mp3 asks for "a/x.mp3", which
  // exists, so the result is "a/x(1).mp3" if that is free.
  return unique_output_path(output);
}

}  // namespace nolu::media
