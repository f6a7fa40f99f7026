// The output file a job is about to write, reserved under a free name and written through a
// private sibling.
//
// The folder is looked up by its path once, when reserving (files::OutputFolder); the final
// name, the numbered names, the sibling, the rename and the clean-up are all made through
// that one descriptor, so a link renamed over the folder meanwhile never sends a file into
// another folder. Reserving creates the (empty) final file at once, so two jobs started
// together never pick the same name. The job itself writes to a sibling in the same folder,
// ".<stem>.part-<random>.<ext>" (a files::HeldFile: created O_EXCL|O_NOFOLLOW and written only
// through its descriptor, so a link renamed over it in a folder someone else can write is
// never followed; the extension is kept so that muxers and the ffmpeg child still choose the
// format from the name), and finish() renames it over the reserved name only once the job has
// succeeded and only while the sibling's name still is the file written. A reader therefore never sees a partial
// file under a final name: a failed, cancelled or killed job leaves at most the empty
// reservation and the sibling, which the reservation removes again (and start-up removes
// for a killed task, remove_interrupted_output).
//
// Use: reserve, run the job on write_path() with job_events(events) (its "complete" is
// held back), then return finish(result, events), which reports path() and sends
// "complete" after the rename. Destroy the reservation only after the job has closed its
// output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/result.h"
#include "ipc/media_records.h"
#include "job/job_events.h"

namespace nolu::job {

class OutputReservation {
 public:
  // Refuses a relative path ("Output path must be absolute: " + path) before anything is
  // written. Otherwise the wanted path when it is free, else the first free numbered name
  // beside it; the calling thread's OutputNameWatch is told each name before it is tried.
  // When no file can be created there nothing is written at all: a missing folder fails
  // with kOutputFolderMissingText and the folder, any other cause with
  // kOutputNotCreatedText and the system's text (for a folder reached through another
  // user's link, files::OutputFolder::open's reason). A blank path is no name: it is handed
  // back as it is, for the job's own open to refuse.
  static Result<std::unique_ptr<OutputReservation>> reserve(const std::string& wanted_path);
  // The same in `folder` (not looked up again), for a job that changes its output's name:
  // `wanted_path` names a file in it.
  static Result<std::unique_ptr<OutputReservation>> reserve_in(std::shared_ptr<const files::OutputFolder> folder,
                                                               const std::string& wanted_path);
  ~OutputReservation();
  OutputReservation(const OutputReservation&) = delete;
  OutputReservation& operator=(const OutputReservation&) = delete;

  // The final name.
  const std::string& path() const { return path_; }
  // Where the job writes.
  const std::string& write_path() const { return write_path_; }
  // The folder reserved in; null for a blank path.
  const std::shared_ptr<const files::OutputFolder>& folder() const { return folder_; }

  // The job's events with its own "complete" (which would name write_path()) left out.
  JobEvents job_events(const JobEvents& events) const;
  // A failed result is returned as it is (the destructor removes what was written). So is
  // a success whose input changed while it was read (media::InputChangeWatch on this
  // thread), failed with kInputChangedText. A success moves the written file into place,
  // reports path() as its path and sends "complete" for it.
  JobResult<ipc::MediaDetails> finish(JobResult<ipc::MediaDetails> written, const JobEvents& events);

 private:
  OutputReservation() = default;
  void remove_reservation() const;

  std::string path_;
  std::string write_path_;
  std::shared_ptr<const files::OutputFolder> folder_;  // where path_ was reserved; null for a blank path
  std::unique_ptr<files::HeldFile> sibling_;           // write_path_
  bool committed_ = false;                             // the output is in place
};

inline constexpr const char* kOutputFolderMissingText = failure_text::kOutputFolderMissing;
inline constexpr const char* kOutputNotCreatedText = failure_text::kOutputNotCreated;
inline constexpr const char* kOutputNotMovedText = failure_text::kOutputNotMoved;
inline constexpr const char* kInputChangedText = files::kInputChangedText;

// For tests that change the output folder under a job: while it lives, `between` runs on
// this thread after each reservation has created its final name and before it creates the
// partial file beside it.
class PartialFileHook {
 public:
  explicit PartialFileHook(std::function<void()> between);
  ~PartialFileHook();
  PartialFileHook(const PartialFileHook&) = delete;
  PartialFileHook& operator=(const PartialFileHook&) = delete;

 private:
  std::function<void()> previous_;
};

// For tests that change an output under a compression: while it lives, `before` runs on this
// thread with the partial file's path just before a compression compares what it wrote with
// its source (and may put the source's bytes in its place).
class SizeCheckHook {
 public:
  explicit SizeCheckHook(std::function<void(const std::string& write_path)> before);
  ~SizeCheckHook();
  SizeCheckHook(const SizeCheckHook&) = delete;
  SizeCheckHook& operator=(const SizeCheckHook&) = delete;

 private:
  std::function<void(const std::string&)> previous_;
};

// What a compression calls just before its size check: this thread's SizeCheckHook, if any.
void before_size_check(const std::string& write_path);

// While it lives, every output name a reservation on this thread is about to create is
// handed to `noted` first. The queue sets one around each task's job (which runs on the
// task's thread), so that the task's queue row names the files a later start-up may have to
// finish or clean up; a direct command sets none.
class OutputNameWatch {
 public:
  explicit OutputNameWatch(std::function<void(const std::string& path)> noted);
  ~OutputNameWatch();
  OutputNameWatch(const OutputNameWatch&) = delete;
  OutputNameWatch& operator=(const OutputNameWatch&) = delete;

 private:
  std::function<void(const std::string&)> previous_;
};

// The error of a relative output path, or success for an absolute one.
Status require_absolute_output_path(const std::string& path);

// Start-up clean-up of a job that was killed while it wrote `final_path` (reserved no earlier
// than `not_before_ms`, epoch milliseconds). Files older than that are never ours, and the
// folder is reached as a job reaches it (files::OutputFolder: through no other user's link).
//
// Whether the finished output is in place: a non-empty regular file (a job moves it there
// only once complete).
bool output_in_place(const std::string& final_path, std::int64_t not_before_ms);
// Removes the job's partial siblings and the reservation while it is still empty, so that
// the job's re-run reserves the same name again.
void remove_interrupted_output(const std::string& final_path, std::int64_t not_before_ms);

// Success when the file's metadata can be read; else `missing_prefix` followed by the
// system's text for why not.
Status require_output_file(const std::string& path, const std::string& missing_prefix);

}  // namespace nolu::job
