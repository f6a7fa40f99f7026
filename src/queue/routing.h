// The road of a queued task that is decided from texts alone: whether a watermark task
// works on an image or on a video. Pure functions; they never look at the disk. The image
// extensions are the still formats' names (imaging/still_formats.h). (An image task's road
// is settled with its request, imaging/image_requests.h; a noise-reduction task's kind with
// its own, transcode/denoise_request.h.)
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

// The watermark's image road: an ImageConversionParams built from the record; the video road
// keeps the record unchanged. "apng" counts as a picture format here beside the image
// extensions (as the requested format and as the input's extension), so an animated PNG
// asked as "apng" keeps its format and goes down the animated road.
using WatermarkRoad = std::variant<ipc::VideoConversionArgs, ipc::ImageConversionParams>;
WatermarkRoad route_watermark_task(ipc::VideoConversionArgs args);

}  // namespace nolu::queue
