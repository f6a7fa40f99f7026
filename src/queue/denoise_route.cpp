#include "queue/denoise_route.h"

#include "base/text.h"
#include "media/media_details.h"
#include "media/media_io.h"
#include "media/output_paths.h"
#include "media/path_text.h"
#include "queue/routing.h"
#include "transcode/denoise_filter.h"

namespace nolu::queue {

std::optional<DenoisePlan> plan_denoise(const ipc::DenoiseMediaArgs& args) {
  std::optional<std::string> input_extension;
  if (std::string ext = media::lower_extension(args.input_path); !ext.empty()) input_extension = std::move(ext);
  std::optional<std::string> requested;
  if (args.format && !trim_lower(*args.format).empty()) requested = trim_lower(*args.format);
  auto kind = resolve_denoise_media_kind(args.input_file_type, input_extension, requested);
  // An .ogg may hold Theora pictures: then its picture is kept, as for any video.
  if (kind == "audio" && !args.input_file_type && input_extension &&
      (*input_extension == "ogg" || *input_extension == "oga") && media::has_video_stream(args.input_path))
    kind = "video";
  if (!kind) return std::nullopt;
  DenoisePlan plan;
  plan.kind = *kind;
  plan.format = requested ? *requested : input_extension ? *input_extension : *kind == "video" ? "mp4" : "mp3";
  const bool blank_output = !args.output_path || text::trim(*args.output_path).empty();
  plan.output_path =
      blank_output ? media::unique_output_path(media::derived_output_path(args.input_path, "_denoise." + plan.format))
                   : *args.output_path;
  return plan;
}

job::JobResult<ipc::MediaDetails> run_denoise_plan(const JobRunners& jobs, const ipc::DenoiseMediaArgs& args,
                                                   const DenoisePlan& plan, const job::JobEvents& events) {
  const std::string chain = transcode::build_denoise_filter_chain(args.filter);
  const bool hardware = args.use_hardware_acceleration.value_or(false);
  const bool ultra_fast = args.use_ultra_fast_speed.value_or(false);
  if (plan.kind == "audio") {
    transcode::AudioConversionRequest request;
    request.input_path = args.input_path;
    request.output_path = plan.output_path;
    request.format = plan.format;
    request.filter = chain;
    request.use_hardware_acceleration = hardware;
    request.use_ultra_fast_speed = ultra_fast;
    return jobs.convert_audio(std::move(request), events);
  }
  transcode::VideoConversionRequest request;
  request.input_path = args.input_path;
  request.output_path = plan.output_path;
  request.format = plan.format;
  request.audio_filter_chain = chain;
  request.copy_video = true;
  request.use_hardware_acceleration = hardware;
  request.use_ultra_fast_speed = ultra_fast;
  return jobs.convert_video(std::move(request), events, jobs.watermark_filter);
}

}  // namespace nolu::queue
