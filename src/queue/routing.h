// The roads of a queued task that are decided from texts alone: whether an image task goes
// to the animated-image jobs, and whether a watermark task works on an image or on a video.
// Pure functions; they never look at the disk. The image extension table is the queue's
// own. (A noise-reduction task's kind is settled with its request, transcode/denoise_request.h.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ipc/task_records.h"

namespace nolu::queue {

// Lower-cased (not trimmed) and looked up whole, without a leading dot.
bool is_image_extension(std::string_view text);

// Trimmed (Unicode white space) and lower-cased.
std::string trim_lower(std::string_view text);

// Whether an image task goes to the animated-image jobs. The compress and convert roads
// ask the same question and get the imaging jobs' own answer: the named target format
// decides (gif and apng yes, png as an animated PNG when a path names an animation, any
// other no, so a GIF converted to JPG is a JPEG); only a blank format falls back to the
// output's, then the input's extension.
bool is_animated_target(const std::optional<std::string>& format, std::string_view output_path,
                        std::string_view input_path);

// The watermark's image road: an ImageConversionParams built from the record; the video road
// keeps the record unchanged.
using WatermarkRoad = std::variant<ipc::VideoConversionArgs, ipc::ImageConversionParams>;
WatermarkRoad route_watermark_task(ipc::VideoConversionArgs args);

}  // namespace nolu::queue
