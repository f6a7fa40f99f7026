// The media jobs the queue runs, one callable per kind of job. The dispatcher takes them
// through its constructor: the program binds the real jobs (real_job_runners), tests bind
// fakes. Every runner runs synchronously on the calling thread (a blocking-pool thread
// whose current task id is set), sends its own "progress" and "complete" through the events
// it is handed, polls their cancel check and ends a cancelled job as cancelled.
#pragma once

#include <functional>

#include "base/result.h"
#include "ipc/media_records.h"
#include "ipc/task_records.h"
#include "transcode/compress_audio.h"
#include "transcode/convert_audio.h"
#include "job/job_events.h"
#include "transcode/video_compression.h"
#include "transcode/video_settings.h"

namespace nolu::queue {

template <class Input>
using JobRunner = std::function<job::JobResult<ipc::MediaDetails>(Input input, const job::JobEvents& events)>;

// The imaging jobs. The still-image conversion sends no events of its own; the animated
// conversion and the animated compression send theirs through the events they are handed.
struct ImageJobRunners {
  JobRunner<ipc::ImageConversionParams> convert_image;
  JobRunner<ipc::ImageConversionParams> convert_image_as_animation;
  JobRunner<ipc::GifConversionArgs> animated_gif;
  JobRunner<ipc::GifConversionArgs> animated_apng;
  JobRunner<ipc::ImageCompressionArgs> compress_image;
  JobRunner<ipc::ImageCompressionArgs> compress_animated_image;
};

struct JobRunners {
  JobRunner<transcode::AudioConversionRequest> convert_audio;
  JobRunner<transcode::AudioCompressionRequest> compress_audio;
  // The video conversion gets the watermark filter builder beside its request.
  std::function<job::JobResult<ipc::MediaDetails>(transcode::VideoConversionRequest request,
                                                  const job::JobEvents& events,
                                                  transcode::WatermarkFilterSpec watermark_filter)>
      convert_video;
  // The record whole; the job reads every field but task_id and input_file_type.
  JobRunner<transcode::VideoCompressionRequest> compress_video;
  ImageJobRunners images;
  // Builds the filter chain of a user watermark on video frames.
  transcode::WatermarkFilterSpec watermark_filter;
};

// The jobs of this build.
JobRunners real_job_runners();

}  // namespace nolu::queue
