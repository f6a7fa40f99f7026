// The requests of the picture tasks, settled once: the queued task, the direct command and
// the developer runner all take theirs from here, so none of them decides a road, a format
// or an output of its own. Pure values: nothing here looks at the disk.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "ipc/task_records.h"

namespace nolu::imaging {

// Which job writes the picture: the still-image one, or the animated-image one that keeps
// every frame.
enum class PictureRoad : std::uint8_t { kStill, kAnimated };

struct ImageConversionRequest {
  // The record as settled; it is what the task stores as its data.
  ipc::ImageConversionParams params;
  PictureRoad road = PictureRoad::kStill;
  bool operator==(const ImageConversionRequest&) const = default;
};

// A task without an output gets one beside the input, named by its format (and format
// "jpg" when that is empty too; media::derived_output_path); a given output keeps both as
// sent. The road is is_animated_convert_target of the settled values. Never fails today;
// the Result keeps every task's settling alike.
Result<ImageConversionRequest> image_conversion_request(ipc::ImageConversionParams params);

enum class AnimatedFormat : std::uint8_t { kGif, kApng };

struct AnimatedConversionRequest {
  // The record as settled (the output filled in, the format as sent).
  ipc::GifConversionArgs args;
  AnimatedFormat format = AnimatedFormat::kGif;
  bool operator==(const AnimatedConversionRequest&) const = default;
};

// The format trimmed and lower-cased must be "gif" or "apng", else the request fails with
// "convert-to-animated-image 暂仅支持 GIF/APNG，收到格式: " and the format as sent. A blank
// or missing output becomes the input's folder and stem with ".gif" or ".png".
Result<AnimatedConversionRequest> animated_conversion_request(ipc::GifConversionArgs args);

// "gif" or "apng": the task's media and file type.
std::string_view animated_format_name(AnimatedFormat format);

struct ImageCompressionRequest {
  ipc::ImageCompressionArgs args;  // as sent: the jobs settle the output name as they reserve it
  PictureRoad road = PictureRoad::kStill;
  bool operator==(const ImageCompressionRequest&) const = default;
};

// The road is is_animated_compress_target of the record. Never fails today; the Result
// keeps every task's settling alike.
Result<ImageCompressionRequest> image_compression_request(ipc::ImageCompressionArgs args);

}  // namespace nolu::imaging
