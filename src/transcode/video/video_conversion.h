// The video conversion job: one media file into a video file of another container or
// codec settings. The input's main video stream is re-encoded (scaled, filtered), the
// chosen audio streams become the output's audio tracks (audio first, then the video),
// and an input without video gets a black picture for its whole length.
#pragma once

#include "base/result.h"
#include "ipc/media_records.h"
#include "job/job_events.h"
#include "media/picture/picture_memory.h"
#include "transcode/video/video_settings.h"

namespace nolu::transcode {

// Runs on the calling thread; progress comes from the video frames (or the black
// frames), "complete" (100, the path) last. Cancellation ends it with "Task cancelled".
// The output goes to a free name beside the wanted one; a failed job leaves what it
// wrote and removes the file while it is still empty. `watermark_filter` builds the
// filter chain when the request carries a watermark; without one the user's watermark is
// drawn as video_watermark_filter describes it. `pictures` (media/picture/picture_memory.h)
// is asked for what the job decodes beside its own codecs, the watermark's marks, held
// until the job's streams are gone (empty: nothing counted).
job::JobResult<ipc::MediaDetails> convert_video(VideoConversionRequest request, const job::JobEvents& events,
                                                WatermarkFilterSpec watermark_filter = {},
                                                media::PictureMemory pictures = {});

}  // namespace nolu::transcode
