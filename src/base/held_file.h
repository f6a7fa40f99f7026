// Files a job creates in the user's output folder, written only through the descriptor that
// created them.
//
// The folder may be writable by someone else (a shared or group folder, or a "Save to" that
// links to one), who can rename a symbolic link over any name in it, or over the folder
// itself, at any moment. So the folder is opened once (an OutputFolder) and everything a job
// does there is relative to that descriptor; a HeldFile creates its name in it with
// O_CREAT|O_EXCL|O_NOFOLLOW, keeps that descriptor, and registers the name: every writer of
// an output opens it with open_output_for_writing (FFmpeg and child programs with
// descriptor_path), which reopens the created file itself through /proc/self/fd, whatever
// has been renamed over its name since.
// move_to() puts it in place with a rename relative to the folder's descriptor (a rename
// never follows the name it replaces) only while the name still is the created file, and
// checks the final name once more afterwards.
//
// Threads: the registry is shared by every thread; a HeldFile belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <memory>
#include <string>
#include <vector>

#include "base/failure_texts.h"
#include "base/result.h"

namespace nolu::files {

// Why an output folder could not be opened.
struct FolderOpenError {
  int error_number = 0;  // the failed open's errno; 0 when a link of another user was refused
  std::string reason;    // the errno's text, or which link was refused and why
};

// A folder outputs are written into, looked up by its path this once: the names created,
// checked, renamed and removed in it are all reached through its descriptor, so a link
// renamed over the folder's own name (or a parent's) later never sends a file elsewhere.
// Immutable once opened; shared by the files made in it, on any thread.
class OutputFolder {
 public:
  // Opens `path` (empty: the working folder) one name at a time with O_PATH|O_NOFOLLOW.
  // A symbolic link on the way is followed only when this process's user or root owns it:
  // the user's own links (a "Save to" on another disk) are the user's choice, while a link
  // someone else made, or renamed over a folder they can write, could lead anywhere the
  // user can write. Such a link fails the open (error_number 0, the reason naming it).
  static Result<std::shared_ptr<const OutputFolder>, FolderOpenError> open(const std::string& path);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  int fd() const { return fd_; }
  // The path it was opened by.
  const std::string& path() const { return path_; }
  // "<path>/<name>".
  std::string path_of(const std::string& name) const;
  // Removed since it was opened (its link count is 0): nothing can be put in place there.
  bool removed() const;
  // Its path no longer leads to it (the folder, or one above it, was moved or replaced):
  // a file put in place here would not be found under the name the user is told.
  bool moved_away() const;

 private:
  OutputFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Why a job failed although it wrote everything: the input it read changed meanwhile
// (media::InputChangeWatch), so the output would pass off part of it as the whole.
inline constexpr const char* kInputChangedText = failure_text::kInputChanged;

// Why a finished output was not put in place, worded as the jobs word their failures.
inline constexpr const char* kOutputReplacedText = failure_text::kOutputReplaced;
inline constexpr const char* kOutputFolderRemovedText = failure_text::kOutputFolderRemoved;
inline constexpr const char* kOutputFolderMovedText = failure_text::kOutputFolderMoved;

class HeldFile {
 public:
  // Creates `name` (no "/") in `folder` with `mode` (less the umask). The error is the
  // errno of the failed open (EEXIST when the name is taken).
  static Result<std::unique_ptr<HeldFile>, int> create(std::shared_ptr<const OutputFolder> folder,
                                                       const std::string& name, mode_t mode);
  // Removes the name again unless the file was moved into place: when it still is this file
  // or a link someone renamed over it.
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // "<folder>/<name>": the name writers are handed.
  const std::string& path() const { return path_; }

  // Renames the file over `final_name` in the same folder. Fails, moving nothing of anyone
  // else's into place, when the folder was removed (kOutputFolderRemovedText) or its path
  // no longer leads to it (kOutputFolderMovedText), when the created name no longer is
  // this file (kOutputReplacedText), or when the rename fails (its errno's text). When what
  // arrived at the final name is not this file (a link renamed in between), it is removed
  // and the move fails.
  Status move_to(const std::string& final_name);

 private:
  HeldFile(std::shared_ptr<const OutputFolder> folder, int fd, std::string name);
  bool name_is_this_file(const std::string& name) const;
  bool name_is_link(const std::string& name) const;

  std::shared_ptr<const OutputFolder> folder_;
  int fd_;
  std::string name_;
  std::string path_;
  bool moved_ = false;
};

// Opens the output `path` for writing from its start (truncated): a held file through its
// descriptor, any other name created or truncated with O_NOFOLLOW (a link there fails with
// ELOOP) and without waiting, and only when it is a regular file (a FIFO without a reader
// fails with ENXIO, another kind with EINVAL). The caller owns and closes the returned
// descriptor; the error is the errno.
Result<int, int> open_output_for_writing(const std::string& path, mode_t mode);

// The name through which the file registered as `path` is reached ("/proc/self/fd/N" of its
// held descriptor), or `path` itself when it is no held file. For readers of an output and
// for libraries that open the name themselves; valid while the HeldFile lives.
std::string descriptor_path(const std::string& path);

// While it lives, the user files this thread reads are each opened once and read through
// that one descriptor until the hold ends: held_input_path() opens each file it is asked
// for once, without waiting (O_NONBLOCK: a FIFO would block open(2), and no interrupt wakes
// that), takes only a regular file (by fstat on the descriptor) and keeps the descriptor;
// the media layer's opens of user files (media/files/media_io.h) keep theirs here too and reopen
// a path already held through its descriptor. So every reader of a job (a library that
// opens a name itself within one step, such as a filter graph's `movie` and `drawtext`, or
// a picture's header, EXIF, decoder and frame readers one after another) reads the file
// that was checked first, whatever is renamed over its name or deleted afterwards.
// Holds nest: a path held by an outer hold of the thread is read through its descriptor.
class InputHold {
 public:
  InputHold();
  ~InputHold();  // closes the descriptors; the libraries keep their own opens
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;

 private:
  friend Result<std::string> held_input_path(const std::string& path);
  friend int held_input_descriptor(const std::string& path);
  friend void keep_held_input(const std::string& path, int fd);
  struct Held {
    std::string path;
    int fd;
  };
  std::vector<Held> held_;
  InputHold* previous_;
};

// The name to hand a library for the user file `path`: with an InputHold on this thread the
// held descriptor's "/proc/self/fd/N" (or the open's error text, "Not a regular file" for a
// FIFO, a device or a folder); without one, `path` as it is.
Result<std::string> held_input_path(const std::string& path);

// The descriptor this thread's holds keep for `path`; -1 without a hold or before the path
// was first opened under one.
int held_input_descriptor(const std::string& path);

// Keeps a duplicate of `fd`, the checked regular file opened for the user path `path`, in
// this thread's innermost hold; nothing without one (or when `path` is held already).
void keep_held_input(const std::string& path, int fd);

// Replaces the contents of output `path` (opened as open_output_for_writing does, so a held
// file through its own descriptor, its mode left as it is) with the bytes of the regular
// file open as `source`, read from its start whatever its offset; `source` stays open.
Status copy_into_output(int source, const std::string& path);

// The size of output `path` as its descriptor shows it: a held file's own, whatever has been
// renamed over its name since; any other name without following a link. The error is the
// errno.
Result<std::uint64_t, int> output_file_size(const std::string& path);

}  // namespace nolu::files
