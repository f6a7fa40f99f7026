// The media jobs the queue runs, one callable per kind of job. The dispatcher takes them
// through its constructor: the program binds the real jobs (real_job_runners), tests bind
// fakes. Every runner runs synchronously on the calling thread (a blocking-pool thread
// whose current task id is set), sends its own "progress" and "complete" through the events
// it is handed, polls their cancel check and ends a cancelled job as cancelled.
#pragma once

#include <functional>

#include "base/result.h"
#include "imaging/image_requests.h"
#include "imaging/memory_budget.h"
#include "ipc/media_records.h"
#include "job/job_events.h"
#include "transcode/compress_audio.h"
#include "transcode/convert_audio.h"
#include "transcode/video/video_compression_request.h"
#include "transcode/video/video_settings.h"

namespace nolu::queue {

template <class Input>
using JobRunner = std::function<job::JobResult<ipc::MediaDetails>(Input input, const job::JobEvents& events)>;

// The imaging jobs, one per road of each settled request. The still-image conversion sends
// no events of its own; the animated conversion and the animated compression send theirs
// through the events they are handed.
struct ImageJobRunners {
  JobRunner<imaging::ImageConversionRequest> convert_image;
  JobRunner<imaging::ImageConversionRequest> convert_image_as_animation;
  JobRunner<imaging::AnimatedConversionRequest> animated_gif;
  JobRunner<imaging::AnimatedConversionRequest> animated_apng;
  JobRunner<imaging::ImageCompressionRequest> compress_image;
  JobRunner<imaging::ImageCompressionRequest> compress_animated_image;
};

struct JobRunners {
  JobRunner<transcode::AudioConversionRequest> convert_audio;
  JobRunner<transcode::AudioCompressionRequest> compress_audio;
  // The video conversion gets the watermark filter builder beside its request.
  std::function<job::JobResult<ipc::MediaDetails>(transcode::VideoConversionRequest request,
                                                  const job::JobEvents& events,
                                                  transcode::WatermarkFilterSpec watermark_filter)>
      convert_video;
  // The settled request: the picture's wishes as the page sent them, the sound decided.
  JobRunner<transcode::VideoCompressionRequest> compress_video;
  ImageJobRunners images;
  // Builds the filter chain of a user watermark on video frames.
  transcode::WatermarkFilterSpec watermark_filter;
};

// The jobs of this build, the picture work taking its memory from `memory` (the process's
// one budget, imaging/memory_budget.h), which must outlive the runners.
JobRunners real_job_runners(imaging::MemoryBudget& memory);

}  // namespace nolu::queue
