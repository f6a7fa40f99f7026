#include "queue/routing.h"

#include "base/text.h"
#include "imaging/still_formats.h"
#include "media/files/media_details.h"

namespace nolu::queue {

bool is_image_extension(std::string_view text) {
  return imaging::still_format_named(text::ascii_lower(text)) != nullptr;
}

std::string trim_lower(std::string_view text) { return text::ascii_lower(text::trim(text)); }

namespace {

// The picture formats a watermark keeps: the image extensions, and the animated PNG's own
// "apng", which the image step then writes as an animation (carried as "jpg" it would flatten
// the animation into one still JPEG).
bool is_watermark_picture_format(std::string_view lower) { return is_image_extension(lower) || lower == "apng"; }

}  // namespace

WatermarkRoad route_watermark_task(ipc::VideoConversionArgs args) {
  // The requested format is lower-cased but not trimmed: " png" names no image format.
  std::optional<std::string> requested;
  if (args.format) requested = text::ascii_lower(*args.format);
  const std::string input_extension = media::lower_extension(args.input_path);
  bool image_road = (args.input_file_type && *args.input_file_type == "image") ||
                    (requested && is_watermark_picture_format(*requested)) ||
                    is_watermark_picture_format(input_extension);
  if (!image_road) return args;

  const std::string& candidate = requested ? *requested : input_extension;
  ipc::ImageConversionParams params;
  params.task_id = std::move(args.task_id);
  params.input_path = std::move(args.input_path);
  params.input_file_type = "image";
  params.output_path = args.output_path.value_or("");
  params.format = is_watermark_picture_format(candidate) ? candidate : "jpg";
  params.watermark = std::move(args.watermark);
  return params;
}

}  // namespace nolu::queue
