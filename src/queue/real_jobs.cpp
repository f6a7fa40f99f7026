// The real jobs behind the queue's runners.
#include "queue/job_runners.h"

#include "imaging/animated_jobs.h"
#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "transcode/video/video_compression.h"
#include "transcode/video/video_conversion.h"
#include "transcode/video/video_watermark_filter.h"

namespace nolu::queue {
namespace {

// The still services keep a pointer to `memory` and the compression lambda a reference, so the
// budget must outlive every copy of the returned runners.
ImageJobRunners image_jobs(imaging::MemoryBudget& memory) {
  ImageJobRunners jobs;
  imaging::ImageConversionServices still;
  still.memory = &memory;
  // Has to be filled before the lambdas below, which copy `animated` when they are created; a
  // later change to it would not reach them.
  imaging::AnimatedImageServices animated;
  animated.budget = imaging::FrameBudget(memory);
  // `still` is captured by value because this local is gone when a job runs. The request is the
  // lambda's own, so its params can be moved out.
  jobs.convert_image = [still](imaging::ImageConversionRequest request, const job::JobEvents& events) {
    return imaging::convert_image(std::move(request.params), events, still);
  };
  jobs.compress_image = [&memory](imaging::ImageCompressionRequest request, const job::JobEvents& events) {
    return imaging::compress_image(request.args, events, memory);
  };
  jobs.convert_image_as_animation = [animated](imaging::ImageConversionRequest request, const job::JobEvents& events) {
    return imaging::convert_image_as_animation(request.params, events, animated);
  };
  // The GIF and APNG runners take the same request type, so swapping the two pipelines would still
  // compile.
  jobs.animated_gif = [animated](imaging::AnimatedConversionRequest request, const job::JobEvents& events) {
    return imaging::animated_gif_pipeline(request.args, events, animated);
  };
  jobs.animated_apng = [animated](imaging::AnimatedConversionRequest request, const job::JobEvents& events) {
    return imaging::animated_apng_pipeline(request.args, events, animated);
  };
  jobs.compress_animated_image = [animated](imaging::ImageCompressionRequest request, const job::JobEvents& events) {
    return imaging::compress_animated_image(request.args, events, animated);
  };
  return jobs;
}

}  // namespace

// Fills the table that MediaTaskQueue takes in its constructor. Each lambda receives its request
// by value, so a job does not depend on the caller's copy. The video conversion and image runners
// go on using `memory`, which must therefore outlive the queue and any copy of the table.
JobRunners real_job_runners(imaging::MemoryBudget& memory) {
  JobRunners jobs;
  jobs.convert_audio = [](transcode::AudioConversionRequest request, const job::JobEvents& events) {
    return transcode::convert_audio(std::move(request), events);
  };
  jobs.compress_audio = [](transcode::AudioCompressionRequest request, const job::JobEvents& events) {
    return transcode::compress_audio(std::move(request), events);
  };
  // A video's marks come from the picture budget as a job's do, beside the job's own codecs.
  jobs.convert_video = [&memory](transcode::VideoConversionRequest request, const job::JobEvents& events,
                                 transcode::WatermarkFilterSpec watermark_filter) {
    // The picture memory is made for each call, since it needs this job's events, which do not
    // exist yet when the table is built.
    return transcode::convert_video(std::move(request), events, std::move(watermark_filter),
                                    imaging::job_picture_memory(memory, events));
  };
  jobs.compress_video = [](transcode::VideoCompressionRequest args, const job::JobEvents& events) {
    return transcode::compress_video(args, events);
  };
  jobs.images = image_jobs(memory);
  jobs.watermark_filter = transcode::video_watermark_filter;
  return jobs;
}

}  // namespace nolu::queue
