/*
 * Picks the job by the type the request holds: audio is tested first, and anything else must be a
 * video request, since std::get throws std::bad_variant_access otherwise.
 */
#include "queue/denoise_route.h"

namespace nolu::queue {

job::JobResult<ipc::MediaDetails> run_denoise(const JobRunners& jobs, transcode::DenoiseRequest request,
                                              const job::JobEvents& events) {
  if (auto* audio = std::get_if<transcode::AudioConversionRequest>(&request))
    return jobs.convert_audio(std::move(*audio), events);
  return jobs.convert_video(std::get<transcode::VideoConversionRequest>(std::move(request)), events,
                            jobs.watermark_filter);
}

}  // namespace nolu::queue
