// The real jobs behind the queue, each run inside a test's own frame on the task's thread:
// for hooks that live on the job's thread (a job::PartialFileHook, a job::OutputNameWatch)
// and for events seen on their way to the queue.
#pragma once

#include <functional>
#include <utility>

#include "queue/job_runners.h"

namespace nolu::queue::testing {

using RunJob = std::function<job::JobResult<ipc::MediaDetails>(const job::JobEvents& events)>;
// Runs `run` (the real job) with the events it chooses, and returns the job's result.
using AroundJob =
    std::function<job::JobResult<ipc::MediaDetails>(const job::JobEvents& queue_events, const RunJob& run)>;

inline JobRunners real_jobs_inside(AroundJob around) {
  const JobRunners real = real_job_runners(imaging::MemoryBudget::shared());
  JobRunners jobs = real;
  const auto inside = [around](auto runner) {
    return [around, runner](auto request, const job::JobEvents& events) {
      return around(events, [&](const job::JobEvents& inner) { return runner(std::move(request), inner); });
    };
  };
  jobs.convert_audio = inside(real.convert_audio);
  jobs.compress_audio = inside(real.compress_audio);
  jobs.compress_video = inside(real.compress_video);
  jobs.convert_video = [around, runner = real.convert_video](transcode::VideoConversionRequest request,
                                                             const job::JobEvents& events,
                                                             transcode::WatermarkFilterSpec filter) {
    return around(events,
                  [&](const job::JobEvents& inner) { return runner(std::move(request), inner, std::move(filter)); });
  };
  jobs.images.convert_image = inside(real.images.convert_image);
  jobs.images.convert_image_as_animation = inside(real.images.convert_image_as_animation);
  jobs.images.animated_gif = inside(real.images.animated_gif);
  jobs.images.animated_apng = inside(real.images.animated_apng);
  jobs.images.compress_image = inside(real.images.compress_image);
  jobs.images.compress_animated_image = inside(real.images.compress_animated_image);
  return jobs;
}

}  // namespace nolu::queue::testing
