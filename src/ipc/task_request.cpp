// The media task request as the queue stores it, and the watermark task's still-image road.
#include <array>

#include "base/text.h"
#include "ipc/record.h"
#include "ipc/record_desc.h"
#include "ipc/task_records.h"

namespace nolu::ipc {
namespace {

// Which alternative of MediaTaskArgs each task type carries.
constexpr std::array<std::size_t, 9> kArgsIndex = {0, 1, 2, 3, 4, 5, 6, 1, 7};

constexpr std::string_view kVariantNames[] = {
    "ConvertToAudio", "ConvertToVideo", "ConvertToImage", "ConvertToAnimatedImage", "CompressVideo",
    "CompressAudio",  "CompressImage",  "Watermark",      "ConvertDenoise",
};

constexpr std::string_view kImageExtensions[] = {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp", "ico"};

bool is_image_extension(std::string_view lower) {
  for (auto ext : kImageExtensions) {
    if (ext == lower) return true;
  }
  return false;
}

// The lower-cased extension of the path's file name ("" without one).
std::string extension_of(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return text::ascii_lower(name.substr(dot + 1));
}

}  // namespace

Result<MediaTaskRequest> make_media_task_request(MediaTaskType type, MediaTaskArgs args) {
  if (args.index() != kArgsIndex[static_cast<std::size_t>(type)]) {
    return err("the arguments do not belong to task type " + std::string(task_type_text(type)));
  }
  return MediaTaskRequest{type, std::move(args)};
}

Result<MediaTaskRequest> parse_media_task_request(std::string_view stored_text) {
  return read_text<MediaTaskRequest>(stored_text);
}

Result<std::string> write_media_task_request(const MediaTaskRequest& request) {
  detail::Out out;
  detail::MediaTaskRequestCodec::write(out, request);
  if (!out.nonfinite_required.empty()) {
    return err("non-finite value in required float field " + out.nonfinite_required);
  }
  return std::move(out.text);
}

std::string_view task_type(const MediaTaskRequest& request) { return task_type_text(request.type); }

std::string_view task_type_text(MediaTaskType type) { return detail::tag_of(type); }

std::string_view task_variant_name(MediaTaskType type) { return kVariantNames[static_cast<std::size_t>(type)]; }

std::optional<MediaTaskType> task_type_from_text(std::string_view tag) { return detail::identify_task_tag(tag); }

const std::string& task_id(const MediaTaskRequest& request) {
  return std::visit([](const auto& args) -> const std::string& { return args.task_id; }, request.args);
}

std::string describe_media_task_request(const MediaTaskRequest& request) {
  std::string out;
  detail::MediaTaskRequestCodec::debug(out, request);
  return out;
}

bool watermark_targets_image(const VideoConversionArgs& args) {
  if (args.input_file_type && *args.input_file_type == "image") return true;
  if (args.format && is_image_extension(text::ascii_lower(*args.format))) return true;
  return is_image_extension(extension_of(args.input_path));
}

ImageConversionParams watermark_image_params(const VideoConversionArgs& args) {
  ImageConversionParams params;
  params.task_id = args.task_id;
  params.input_path = args.input_path;
  params.input_file_type = "image";
  params.output_path = args.output_path.value_or("");
  params.watermark = args.watermark;
  std::string format = "jpg";
  if (args.format) {
    std::string lower = text::ascii_lower(*args.format);
    if (is_image_extension(lower)) format = lower;
  } else {
    std::string ext = extension_of(args.input_path);
    if (is_image_extension(ext)) format = ext;
  }
  params.format = format;
  return params;
}

}  // namespace nolu::ipc
