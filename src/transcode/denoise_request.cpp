/*
 * Settles a noise reduction into either an audio or a video conversion request. The media kind is
 * decided first, because it picks the request type and the last fallback for the format; the
 * format follows, because the default output name ends in it. The filter chain is the same for
 * both kinds.
 */
#include "transcode/denoise_request.h"

#include "base/failure_texts.h"
#include "base/text.h"
#include "media/files/container_formats.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "media/files/output_paths.h"
#include "media/files/path_text.h"
#include "media/sound/sound_formats.h"
#include "transcode/denoise_filter.h"

namespace nolu::transcode {
namespace {

constexpr std::string_view kNotAudioOrVideo = failure_text::kDenoiseNeedsMedia;

bool denoised_as_audio(std::string_view text) {
  return media::extension_flagged(text::ascii_lower(text), &media::SoundFormat::denoised_as_audio);
}

std::string trimmed_lower(std::string_view text) { return text::ascii_lower(text::trim(text)); }

std::optional<std::string> requested_format(const ipc::DenoiseMediaArgs& args) {
  // A format of blanks only counts as absent, so the input's extension is used rather than an
  // output name ending in a bare dot.
  if (!args.format || trimmed_lower(*args.format).empty()) return std::nullopt;
  return trimmed_lower(*args.format);
}

// Any input_file_type, even one that is neither "audio" nor "video", rules out the look into the
// file. The stream check stands last, so it runs only for an .ogg or .oga input.
bool is_video_kind(const ipc::DenoiseMediaArgs& args, const std::optional<std::string>& input_extension,
                   const std::string& kind) {
  if (kind == "video") return true;
  // An .ogg may hold Theora pictures: then its picture is kept, as for any video.
  return !args.input_file_type && input_extension && (*input_extension == "ogg" || *input_extension == "oga") &&
         media::has_video_stream(args.input_path);
}

std::string denoise_output(const ipc::DenoiseMediaArgs& args, const std::string& format) {
  // The path is trimmed only for the blank test and returned exactly as given, without the search
  // for a free name that the default below gets.
  if (args.output_path && !text::trim(*args.output_path).empty()) return *args.output_path;
  return media::unique_output_path(media::derived_output_path(args.input_path, "_denoise." + format));
}

}  // namespace

std::optional<std::string> resolve_denoise_media_kind(const std::optional<std::string>& input_file_type,
                                                      const std::optional<std::string>& input_extension,
                                                      const std::optional<std::string>& format) {
  if (input_file_type) {
    std::string kind = trimmed_lower(*input_file_type);
    // Any other file type is not an error: the decision falls through to the extensions.
    if (kind == "audio" || kind == "video") return kind;
  }
  // The input's extension comes first, so a known video input stays a video even when the
  // requested format is an audio one.
  for (const auto* candidate : {&input_extension, &format}) {
    if (!*candidate) continue;
    if (denoised_as_audio(**candidate)) return "audio";
    if (media::is_video_container(text::ascii_lower(**candidate))) return "video";
  }
  return std::nullopt;
}

Result<DenoiseRequest> denoise_request(const ipc::DenoiseMediaArgs& args) {
  std::optional<std::string> input_extension;
  // An empty extension is kept as no value, so that the format fallback below can reach "mp4" or
  // "mp3".
  if (std::string ext = media::lower_extension(args.input_path); !ext.empty()) input_extension = std::move(ext);
  const std::optional<std::string> requested = requested_format(args);
  const std::optional<std::string> kind = resolve_denoise_media_kind(args.input_file_type, input_extension, requested);
  if (!kind) return err(std::string(kNotAudioOrVideo));
  const bool video = is_video_kind(args, input_extension, *kind);

  // The last fallback is reached only when the file type named the kind, since with neither
  // extension nor format nothing else could have. A "video" named clip with no format gets "mp4",
  // and by default clip_denoise.mp4.
  std::string format = requested ? *requested : input_extension ? *input_extension : video ? "mp4" : "mp3";
  // Must come before format is moved into the request below.
  std::string output_path = denoise_output(args, format);
  std::string chain = build_denoise_filter_chain(args.filter);
  const bool hardware = args.use_hardware_acceleration.value_or(false);
  const bool ultra_fast = args.use_ultra_fast_speed.value_or(false);
  if (!video) {
    AudioConversionRequest request;
    request.input_path = args.input_path;
    request.output_path = std::move(output_path);
    request.format = std::move(format);
    request.filter = std::move(chain);
    request.use_hardware_acceleration = hardware;
    request.use_ultra_fast_speed = ultra_fast;
    return DenoiseRequest{std::move(request)};
  }
  VideoConversionRequest request;
  request.input_path = args.input_path;
  request.output_path = std::move(output_path);
  request.format = std::move(format);
  request.audio_filter_chain = std::move(chain);
  request.copy_video = true;
  request.use_hardware_acceleration = hardware;
  request.use_ultra_fast_speed = ultra_fast;
  return DenoiseRequest{std::move(request)};
}

std::string_view denoise_media_kind(const DenoiseRequest& request) {
  return std::holds_alternative<VideoConversionRequest>(request) ? "video" : "audio";
}

const std::string& denoise_output_path(const DenoiseRequest& request) {
  // The spelled-out return type keeps the lambda from returning a copy, to which the result would
  // dangle. The reference is valid as long as the request is.
  return std::visit([](const auto& job) -> const std::string& { return job.output_path; }, request);
}

}  // namespace nolu::transcode
