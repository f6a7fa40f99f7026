// The request of a noise reduction, settled once: an audio input goes through the audio
// conversion with the denoise chain on every track, a video input through the video
// conversion with its picture copied and the chain on its sound. The queued task, the
// developer runner and the tests of the page's requests all settle here. Pure values,
// except that an .ogg input is looked into for a picture and the default output name is
// made free against the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "ipc/task_records.h"
#include "transcode/convert_audio.h"
#include "transcode/video/video_settings.h"

namespace nolu::transcode {

// The job a noise reduction runs: the audio or the video conversion.
using DenoiseRequest = std::variant<AudioConversionRequest, VideoConversionRequest>;

// "audio" or "video": a trimmed, lower-cased input_file_type of either wins, then the input
// extension, then the format (each an audio extension first, then a video one; looked up
// whole, ASCII case ignored, in the noise reduction's own tables).
std::optional<std::string> resolve_denoise_media_kind(const std::optional<std::string>& input_file_type,
                                                      const std::optional<std::string>& input_extension,
                                                      const std::optional<std::string>& format);

// Fails with "仅支持音频/视频文件降噪" when the input is neither audio nor video (resolve_denoise_media_kind of the
// file type, the input's lower-cased extension and the requested format); an .ogg or .oga of no file type that holds a
// picture stream is a video, whose picture is kept. format = the requested one (trimmed, lower-cased, when not blank),
// else the input's lower-cased extension, else "mp3" for audio and "mp4" for video; output = the task's when not blank,
// else the first free "{stem}_denoise.{format}" beside the input (media::derived_output_path, then
// media::unique_output_path); the chain of `filter` (for a video on its sound, the picture copied); the hardware and
// speed flags carried; no codec, tracks or encoding values.
Result<DenoiseRequest> denoise_request(const ipc::DenoiseMediaArgs& args);

// "audio" or "video", by the job the request runs.
std::string_view denoise_media_kind(const DenoiseRequest& request);
// The settled output of either job.
const std::string& denoise_output_path(const DenoiseRequest& request);

}  // namespace nolu::transcode
