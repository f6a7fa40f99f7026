// The animated-image jobs: a video or a picture set written as an animated GIF or APNG,
// and an animated picture compressed again.
//
// Every job settles (and reserves) its output path, sends "progress" 0, gathers its
// frames (progress up to 92 for a video, i / n x 85 for pictures), writes them, reads the
// written file's MediaDetails and sends "complete" (100, the output path). The caller
// sends "error" with the returned text. Cancellation is checked only while frames are
// gathered ("Task cancelled"); once writing starts the job runs to its end. A job that
// fails before writing removes its reserved, still empty, output file.
//
// Runs synchronously on the caller's (blocking) thread; jobs share only the memory budget.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "imaging/animation_frames.h"
#include "imaging/apng_animation.h"
#include "ipc/media_records.h"
#include "ipc/task_records.h"
#include "job/job_events.h"

namespace nolu::imaging {

// What the jobs use besides their arguments.
struct AnimatedImageServices {
  // The budget the frames and the GIF writer take from; each job opens its own account on
  // it, held until its file is written.
  FrameBudget budget;
  FrameWatermarkPainter watermark;  // empty: apply_image_watermark
  std::function<Result<ApngTools>()> apng_tools = default_apng_tools;
};

// "gif" or "apng": format (trimmed, lower-cased) "gif" or "apng" as it is, "png" as
// "apng"; otherwise the path's lower-cased extension ("png" -> "apng"; anything else,
// "apng" included, or no path -> "gif").
std::string animated_output_format(std::string_view format, const std::optional<std::string>& path);

// Whether a still-image conversion should be written as an animation. The target format
// decides: "gif", "apng" yes; "png" when the output or input path ends in gif or apng;
// any other named format no (its first frame becomes a still picture); a blank format
// falls back to the output path's, then the input path's extension (gif or apng).
bool is_animated_convert_target(std::string_view format, const std::string& output_path, const std::string& input_path);
// The same test for a compression.
bool is_animated_compress_target(const ipc::ImageCompressionArgs& args);

// convert-to-animated-image with format "gif" / "apng" (default outputs: the input's
// folder and stem with ".gif" / ".png"; an APNG output always ends in ".png").
job::JobResult<ipc::MediaDetails> animated_gif_pipeline(const ipc::GifConversionArgs& args,
                                                        const job::JobEvents& events,
                                                        const AnimatedImageServices& services = {});
job::JobResult<ipc::MediaDetails> animated_apng_pipeline(const ipc::GifConversionArgs& args,
                                                         const job::JobEvents& events,
                                                         const AnimatedImageServices& services = {});

// convert-to-image (and watermark on an image) with an animated target. The caller's
// events carry file type input_file_type, or "image" when absent. The output keeps the
// extension it was given (made unique); a blank one takes the pipelines' default.
job::JobResult<ipc::MediaDetails> convert_image_as_animation(const ipc::ImageConversionParams& params,
                                                             const job::JobEvents& events,
                                                             const AnimatedImageServices& services = {});

// compress-image with an animated target: every frame keeps its own delay, the result
// loops forever; a still picture gives a one-frame animation. Events' file type: "image".
job::JobResult<ipc::MediaDetails> compress_animated_image(const ipc::ImageCompressionArgs& args,
                                                          const job::JobEvents& events,
                                                          const AnimatedImageServices& services = {});

}  // namespace nolu::imaging
