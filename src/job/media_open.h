// The one place the media jobs open files through the media layer, so a change of the
// media open functions is followed here alone.
#pragma once

#include <string>

#include "base/result.h"
#include "job/job_events.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/files/media_io.h"

namespace nolu::job {

// The input with its stream information read. The job's cancel check stays installed as
// the input's interrupt, so FFmpeg's own reading stops too once the job is cancelled
// (reads then fail; the packet loops check the job's cancel state when reading ends).
// Fails with `failure_prefix` and FFmpeg's description, or as cancelled when the open was
// cut short by cancellation. The pictures the stream probe decodes are asked of `pictures`
// first (media/files/media_io.h): a picture job's road passes the job's; the video and
// audio jobs' own codecs count nothing.
JobResult<media::InputFormatPtr> open_job_input(const std::string& path, const JobEvents& events,
                                                const std::string& failure_prefix,
                                                const media::PictureMemory& pictures = {});

// A muxer context for `path` (`muxer_name` null: guessed from the file name) with its
// file opened for writing. The error code is AVERROR_MUXER_NOT_FOUND when no muxer fits.
Result<media::OutputFormatPtr, media::OpenError> open_job_output(const std::string& path, const char* muxer_name);

}  // namespace nolu::job
