// The real jobs behind the queue's runners.
#include "queue/job_runners.h"
#include "transcode/video_conversion.h"

namespace nolu::queue {
namespace {

template <class Input>
JobRunner<Input> failing_runner(std::string_view text) {
  return [text = std::string(text)](Input, const transcode::JobEvents&) -> Result<ipc::MediaDetails> {
    return err(text);
  };
}

// Video compression: until its job is linked into this build every task fails with
// kVideoCompressionUnavailable. Bind transcode's compress_video here when it exists.
JobRunner<ipc::VideoCompressionArgs> compress_video_binding() {
  return failing_runner<ipc::VideoCompressionArgs>(kVideoCompressionUnavailable);
}

// The user watermark on video frames: until the watermark service builds its filter chain,
// a video task that carries a watermark fails its video set-up with this text; one without
// a watermark never asks.
transcode::WatermarkFilterSpec watermark_filter_binding() {
  return [](const ipc::WatermarkConfig&, std::uint32_t, std::uint32_t) -> Result<std::string> {
    return err(std::string(kWatermarkFilterUnavailable));
  };
}

}  // namespace

ImageJobRunners unavailable_image_jobs() {
  return {failing_runner<ipc::ImageConversionParams>(kImageJobsUnavailable),
          failing_runner<ipc::ImageConversionParams>(kImageJobsUnavailable),
          failing_runner<ipc::GifConversionArgs>(kImageJobsUnavailable),
          failing_runner<ipc::GifConversionArgs>(kImageJobsUnavailable),
          failing_runner<ipc::ImageCompressionArgs>(kImageJobsUnavailable),
          failing_runner<ipc::ImageCompressionArgs>(kImageJobsUnavailable)};
}

JobRunners real_job_runners() {
  JobRunners jobs;
  jobs.convert_audio = [](transcode::AudioConversionRequest request, const transcode::JobEvents& events) {
    return transcode::convert_audio(std::move(request), events);
  };
  jobs.compress_audio = [](transcode::AudioCompressionRequest request, const transcode::JobEvents& events) {
    return transcode::compress_audio(std::move(request), events);
  };
  jobs.convert_video = [](transcode::VideoConversionRequest request, const transcode::JobEvents& events,
                          transcode::WatermarkFilterSpec watermark_filter) {
    return transcode::convert_video(std::move(request), events, std::move(watermark_filter));
  };
  jobs.compress_video = compress_video_binding();
  jobs.images = unavailable_image_jobs();
  jobs.watermark_filter = watermark_filter_binding();
  return jobs;
}

}  // namespace nolu::queue
