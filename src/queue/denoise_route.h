// Where a noise-reduction task goes: its request, settled by transcode::denoise_request,
// runs on the audio conversion or on the video conversion with the chain on its sound.
// The queue and the developer runner both run it through here, so a video is never handed
// to the audio path.
#pragma once

#include "ipc/media_records.h"
#include "job/job_events.h"
#include "queue/job_runners.h"
#include "transcode/denoise_request.h"

namespace nolu::queue {

// Runs the request on the job it names, on the calling thread.
job::JobResult<ipc::MediaDetails> run_denoise(const JobRunners& jobs, transcode::DenoiseRequest request,
                                              const job::JobEvents& events);

}  // namespace nolu::queue
