// Where a noise-reduction task goes: an audio input through the audio conversion with
// the denoise chain on every track, a video input through the video conversion with the
// chain on its audio. The queue and the developer runner both route through here, so a
// video is never handed to the audio path.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "ipc/media_records.h"
#include "ipc/task_records.h"
#include "job/job_events.h"
#include "queue/job_runners.h"

namespace nolu::queue {

struct DenoisePlan {
  std::string kind;         // "audio" or "video"
  std::string format;       // requested (trimmed, lower-cased), else the input's extension, else mp4/mp3
  std::string output_path;  // the task's, else a free "{stem}_denoise.{format}" beside the input
};

// Nothing when the input is neither audio nor video (by its file type, extension or the
// requested format).
std::optional<DenoisePlan> plan_denoise(const ipc::DenoiseMediaArgs& args);

// Runs the plan's job with the chain built from the task's filter settings.
job::JobResult<ipc::MediaDetails> run_denoise_plan(const JobRunners& jobs, const ipc::DenoiseMediaArgs& args,
                                                   const DenoisePlan& plan, const job::JobEvents& events);

}  // namespace nolu::queue
