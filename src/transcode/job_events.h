// What a media job is handed by whoever runs it: where its events go and how it learns
// that it should stop.
//
// The jobs know neither the queue nor the window: the queue adapts its per-task emitter
// and its cancellation registry into these two callables, a direct command adapts its
// emitter and a cancel check that is always false, tests record the events in memory.
// Both are called on the job's own thread only; either may be empty.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu::transcode {

// The one text every cancelled job ends with; history tells cancelled tasks by it.
inline constexpr std::string_view kTaskCancelled = "Task cancelled";

struct JobEvents {
  // Same operation as queue::TaskEventEmitter::emit and TaskEventRecorder::emit. The
  // sink reads the output size for "complete" itself; a lost event never fails a job.
  std::function<void(std::string_view event_type, std::optional<double> progress,
                     std::optional<std::string> output_path, std::optional<std::string> error_message)>
      emit;
  // True once the job should stop; checked between packets.
  std::function<bool()> cancelled;

  void progress(double value) const;
  void complete(const std::string& output_path) const;
  bool is_cancelled() const { return cancelled && cancelled(); }
};

inline Err<std::string> cancelled_error() { return err(std::string(kTaskCancelled)); }

}  // namespace nolu::transcode
