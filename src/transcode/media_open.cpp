/*
 * Opens a job's input and output through the media layer, handing failures back as an OpenError
 * with FFmpeg's code and text.
 */
#include "transcode/media_open.h"

#include "media/ffmpeg_error.h"

namespace nolu::transcode {

Result<media::InputFormatPtr, media::OpenError> open_job_input(const std::string& path, const JobEvents&) {
  return media::open_media_input(path);
}

Result<media::OutputFormatPtr, media::OpenError> open_job_output(const std::string& path, const char* muxer_name,
                                                                 const JobEvents&) {
  AVFormatContext* raw = nullptr;
  int ret = avformat_alloc_output_context2(&raw, nullptr, muxer_name, path.c_str());
  if (ret < 0 || !raw) {
    // A null context without an error code still needs a code to report.
    const int code = ret < 0 ? ret : AVERROR_MUXER_NOT_FOUND;
    return Err<media::OpenError>{media::OpenError{code, media::av_error_text(code)}};
  }
  // Owned from here on, so the early return below releases the context.
  media::OutputFormatPtr output(raw);
  auto opened = media::open_output_file(output.get(), path);
  if (!opened.ok()) return Err<media::OpenError>{opened.error()};
  return output;
}

}  // namespace nolu::transcode
