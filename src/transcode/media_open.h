// The one place the transcode jobs open files through the media layer, so a change of
// the media open functions (for example a cancel check handed to FFmpeg) is followed
// here alone.
#pragma once

#include <string>

#include "base/result.h"
#include "media/ffmpeg_handles.h"
#include "media/media_io.h"
#include "transcode/job_events.h"

namespace nolu::transcode {

// The input with its stream information read.
Result<media::InputFormatPtr, media::OpenError> open_job_input(const std::string& path, const JobEvents& events);

// A muxer context for `path` (`muxer_name` null: guessed from the file name) with its
// file opened for writing. The error code is AVERROR_MUXER_NOT_FOUND when no muxer fits.
Result<media::OutputFormatPtr, media::OpenError> open_job_output(const std::string& path, const char* muxer_name,
                                                                 const JobEvents& events);

}  // namespace nolu::transcode
