/*
 * Settles the records of the picture tasks into requests: fills in a missing output path, checks
 * an animated format and picks the still or animated road. Each request function takes its record
 * by value, reads what it needs and moves the record into the result last, so a new check belongs
 * before that move.
 */
#include "imaging/image_requests.h"

#include <string>

#include "base/failure_texts.h"
#include "base/text.h"
#include "imaging/animated_jobs.h"
#include "media/files/path_text.h"

namespace nolu::imaging {
namespace {

constexpr std::string_view kAnimatedFormatError = failure_text::kAnimatedFormatUnsupported;

PictureRoad road_of(bool animated) { return animated ? PictureRoad::kAnimated : PictureRoad::kStill; }

// Missing, empty and whitespace-only values count alike, so an output of two spaces is replaced by
// a derived one.
bool is_blank(const std::optional<std::string>& value) { return !value || text::trim(*value).empty(); }

}  // namespace

Result<ImageConversionRequest> image_conversion_request(ipc::ImageConversionParams params) {
  if (params.output_path.empty()) {
    if (params.format.empty()) params.format = "jpg";
    params.output_path = media::derived_output_path(params.input_path, "." + params.format);
  }
  // Judged after the defaults are filled in, so a record with neither output nor format is judged
  // as jpg, and before params is moved from.
  const bool animated = is_animated_convert_target(params.format, params.output_path, params.input_path);
  return ImageConversionRequest{std::move(params), road_of(animated)};
}

Result<AnimatedConversionRequest> animated_conversion_request(ipc::GifConversionArgs args) {
  const std::string format = text::ascii_lower(text::trim(args.format));
  if (format != "gif" && format != "apng") return err(std::string(kAnimatedFormatError) + args.format);
  // Only gif and apng get past the check above, so whatever is not gif here is APNG.
  const AnimatedFormat settled = format == "gif" ? AnimatedFormat::kGif : AnimatedFormat::kApng;
  // The pipelines make the name free when they write; the record carries the planned one.
  if (is_blank(args.output_path))
    args.output_path = media::derived_output_path(args.input_path, settled == AnimatedFormat::kGif ? ".gif" : ".png");
  return AnimatedConversionRequest{std::move(args), settled};
}

std::string_view animated_format_name(AnimatedFormat format) { return format == AnimatedFormat::kGif ? "gif" : "apng"; }

Result<ImageCompressionRequest> image_compression_request(ipc::ImageCompressionArgs args) {
  const bool animated = is_animated_compress_target(args);
  return ImageCompressionRequest{std::move(args), road_of(animated)};
}

}  // namespace nolu::imaging
