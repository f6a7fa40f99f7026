/*
 * Puts a step's prefix before a failure's text, passes a cancellation through unchanged, and
 * prints errors for logs.
 */
#include "job/job_error.h"

#include <ostream>

namespace nolu::job {

JobError JobError::prefixed(std::string_view prefix) const {
  if (is_cancelled()) return *this;
  return JobError(std::string(prefix) + text_);
}

std::ostream& operator<<(std::ostream& out, const JobError& error) {
  if (error.is_cancelled()) out << "(cancelled) ";
  return out << error.text();
}

}  // namespace nolu::job
