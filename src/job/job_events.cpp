/*
 * Turns progress and completion into calls of emit, doing nothing when no emit is set.
 */
#include "job/job_events.h"

namespace nolu::job {

void JobEvents::progress(double value) const {
  if (emit) emit("progress", value, std::nullopt, std::nullopt);
}

void JobEvents::complete(const std::string& output_path) const {
  if (emit) emit("complete", 100.0, output_path, std::nullopt);
}

}  // namespace nolu::job
