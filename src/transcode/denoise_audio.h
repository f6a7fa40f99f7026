// Noise reduction of an audio input: the audio conversion with the denoise chain as the
// filter of every track.
#pragma once

#include "base/result.h"
#include "ipc/media_records.h"
#include "ipc/task_records.h"
#include "transcode/convert_audio.h"
#include "job/job_events.h"

namespace nolu::transcode {

// format = the requested one (trimmed, lower-cased) when given, else the input's
// extension, else "mp3"; output = the task's when not blank, else a free
// "{stem}_denoise.{format}" beside the input; filter = the chain of `filter`; no codec,
// tracks or encoding values.
AudioConversionRequest denoise_audio_request(const ipc::DenoiseMediaArgs& args);

inline job::JobResult<ipc::MediaDetails> denoise_audio(const ipc::DenoiseMediaArgs& args,
                                                       const job::JobEvents& events) {
  return convert_audio(denoise_audio_request(args), events);
}

}  // namespace nolu::transcode
