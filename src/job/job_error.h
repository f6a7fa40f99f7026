// How a job ended when it did not succeed: cancelled, or failed with a reason. The page and
// the history show the text; what the queue and the jobs decide (the history row's status,
// whether a step logs its failure or adds its own prefix) they read from the kind, never from
// the text, so a failure whose text happens to read like a cancellation is still a failure.
//
// A plain text error turns into a failure with that text wherever it meets a job's result
// (NOLU_TRY, NOLU_ASSIGN_OR_RETURN), so the helpers below the jobs keep their text errors.
// The reverse is not allowed: a job's error does not turn back into a text by itself, so a
// cancellation cannot be flattened into a failure by accident.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "base/failure_texts.h"
#include "base/result.h"

namespace nolu::job {

// The one text every cancelled job ends with.
inline constexpr std::string_view kTaskCancelled = "Task cancelled";

// A job that wrote no packet of any input stream: what it would hand back is a file with
// nothing in it, so it fails (and leaves nothing under the output name) instead.
inline constexpr std::string_view kNothingWritten = failure_text::kNothingWritten;

class JobError {
 public:
  enum class Kind { Failed, Cancelled };

  // A failure without a text (a result needs a default); jobs always give one.
  JobError() = default;
  // A failure with its user-facing text.
  explicit JobError(std::string text) : text_(std::move(text)) {}
  static JobError cancelled() { return JobError(Kind::Cancelled, std::string(kTaskCancelled)); }

  Kind kind() const { return kind_; }
  bool is_cancelled() const { return kind_ == Kind::Cancelled; }
  const std::string& text() const { return text_; }

  // A failure with `prefix` put before its text; a cancellation stays as it is, so a
  // cancelled job ends with the same text whichever step saw the cancellation.
  JobError prefixed(std::string_view prefix) const;

 private:
  JobError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_ = Kind::Failed;
  std::string text_;
};

// For test failure messages and log lines: the text, marked when it is a cancellation.
std::ostream& operator<<(std::ostream& out, const JobError& error);

template <class T>
using JobResult = Result<T, JobError>;
using JobStatus = Result<void, JobError>;

inline Err<JobError> cancelled_error() { return Err<JobError>{JobError::cancelled()}; }

}  // namespace nolu::job
