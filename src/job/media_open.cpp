/*
 * Opens a job's input with its cancel check as the interrupt, and allocates a muxer context before
 * opening the output file it writes to.
 */
#include "job/media_open.h"

#include "media/ffmpeg/ffmpeg_error.h"

namespace nolu::job {

JobResult<media::InputFormatPtr> open_job_input(const std::string& path, const JobEvents& events,
                                                const std::string& failure_prefix,
                                                const media::PictureMemory& pictures) {
  // A copy: the check must stay callable for the input's whole life.
  auto opened = media::open_media_input(
      path, media::OpenInterrupt::cancellable([cancelled = events.cancelled] { return cancelled && cancelled(); }),
      pictures);
  if (opened.ok()) return std::move(opened).value();
  // Asked before the error text is used, so an open cut short by cancelling does not end as a
  // failure with the prefix.
  if (events.is_cancelled()) return cancelled_error();
  return err(failure_prefix + opened.error().text);
}

Result<media::OutputFormatPtr, media::OpenError> open_job_output(const std::string& path, const char* muxer_name) {
  AVFormatContext* raw = nullptr;
  int ret = avformat_alloc_output_context2(&raw, nullptr, muxer_name, path.c_str());
  if (ret < 0 || !raw) {
    const int code = ret < 0 ? ret : AVERROR_MUXER_NOT_FOUND;
    return Err<media::OpenError>{media::OpenError{code, media::av_error_text(code)}};
  }
  // Ownership passes to the handle before the file is opened, so the early return below still
  // frees the context.
  media::OutputFormatPtr output(raw);
  auto opened = media::open_output_file(output.get(), path);
  if (!opened.ok()) return Err<media::OpenError>{opened.error()};
  return output;
}

}  // namespace nolu::job
