// nolu-dev job KIND 'ARGS' (KIND: a short name of kJobKinds below): runs one media job on
// this thread, with ARGS the task's argument record as JSON text. Prints every event as a
// JSON line in the form `invoke` prints events, then {"ok":MediaDetails} or {"error":"…"}.
#include <filesystem>
#include <iostream>

#include "dev_command.h"
#include "imaging/animated_jobs.h"
#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "imaging/image_requests.h"
#include "ipc/json.h"
#include "ipc/record.h"
#include "ipc/result_records.h"
#include "ipc/task_records.h"
#include "media/files/media_details.h"
#include "transcode/compress_audio.h"
#include "transcode/convert_audio.h"
#include "queue/denoise_route.h"
#include "transcode/video/video_conversion.h"
#include "transcode/video/video_compression.h"

namespace nolu::dev {
namespace {

std::optional<std::uint64_t> size_of(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::error_code ec;
  auto size = std::filesystem::file_size(*path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// Events go out as the window would get them, for this task.
job::JobEvents printing_events(std::string task_id, std::string_view task_type_text, std::string file_type) {
  job::JobEvents events;
  events.emit = [=, task_type = std::string(task_type_text)](
                    std::string_view event_type, std::optional<double> progress, std::optional<std::string> output_path,
                    std::optional<std::string> error_message) {
    std::optional<std::uint64_t> output_size;
    if (event_type == "complete") output_size = size_of(output_path);
    ipc::MediaTaskEvent event{task_id,     task_type,
                              file_type,   std::string(event_type),
                              progress,    std::move(output_path),
                              output_size, std::move(error_message)};
    std::cout << "{\"event\":\"media_task_event\",\"payload\":" << ipc::write_text(event) << "}" << std::endl;
  };
  events.cancelled = [] { return false; };
  return events;
}

int print_outcome(const job::JobResult<ipc::MediaDetails>& outcome) {
  if (!outcome.ok()) {
    std::cout << "{\"error\":" << ipc::write_json(ipc::Json(outcome.error().text())) << "}" << std::endl;
    return 1;
  }
  std::cout << "{\"ok\":" << ipc::write_json(media::serialize_media_details(*outcome)) << "}" << std::endl;
  return 0;
}

int run_convert(const std::string& text, std::string_view task_type) {
  auto args = ipc::read_text<ipc::AudioConversionArgs>(text);
  if (!args.ok()) return print_outcome(Err{args.error()});
  auto request = transcode::audio_conversion_request(*args);
  if (!request.ok()) return print_outcome(Err{request.error()});
  auto events = printing_events(args->task_id, task_type, args->input_file_type.value_or("audio"));
  return print_outcome(transcode::convert_audio(std::move(request).value(), events));
}

int run_compress(const std::string& text, std::string_view task_type) {
  auto args = ipc::read_text<ipc::AudioCompressionArgs>(text);
  if (!args.ok()) return print_outcome(Err{args.error()});
  auto request = transcode::audio_compression_request(*args);
  if (!request.ok()) return print_outcome(Err{request.error()});
  auto events = printing_events(args->task_id, task_type, args->input_file_type.value_or("audio"));
  return print_outcome(transcode::compress_audio(std::move(request).value(), events));
}

// Routed as the queue routes the task: a video keeps its picture and gets the chain on
// its sound.
int run_denoise(const std::string& text, std::string_view task_type) {
  auto args = ipc::read_text<ipc::DenoiseMediaArgs>(text);
  if (!args.ok()) return print_outcome(Err{args.error()});
  auto request = transcode::denoise_request(*args);
  if (!request.ok()) return print_outcome(Err{request.error()});
  const std::string kind(transcode::denoise_media_kind(*request));
  auto events = printing_events(args->task_id, task_type, args->input_file_type.value_or(kind));
  return print_outcome(
      queue::run_denoise(queue::real_job_runners(imaging::MemoryBudget::shared()), std::move(request).value(), events));
}

int run_convert_video(const std::string& text, std::string_view task_type) {
  auto args = ipc::read_text<ipc::VideoConversionArgs>(text);
  if (!args.ok()) return print_outcome(Err{args.error()});
  auto request = transcode::video_conversion_request(*args);
  if (!request.ok()) return print_outcome(Err{request.error()});
  auto events = printing_events(args->task_id, task_type, args->input_file_type.value_or("video"));
  return print_outcome(transcode::convert_video(std::move(request).value(), events));
}

// nolu-dev job compress-video 'ARGS': ARGS is a VideoCompressionArgs record.
int run_compress_video(const std::string& text, std::string_view task_type) {
  auto args = ipc::read_text<ipc::VideoCompressionArgs>(text);
  if (!args.ok()) return print_outcome(Err{args.error()});
  auto request = transcode::video_compression_request(*args);
  if (!request.ok()) return print_outcome(Err{request.error()});
  auto events = printing_events(args->task_id, task_type, args->input_file_type.value_or("video"));
  return print_outcome(transcode::compress_video(*request, events));
}

// Image jobs, settled and routed as the queue settles and routes them. The still
// conversion sends no events itself, so the runner prints the "complete" its caller (the
// queue) sends after either road.
int run_convert_image(const std::string& text, std::string_view task_type) {
  auto args = ipc::read_text<ipc::ImageConversionParams>(text);
  if (!args.ok()) return print_outcome(Err{args.error()});
  auto request = imaging::image_conversion_request(*args);
  if (!request.ok()) return print_outcome(Err{request.error()});
  auto events = printing_events(args->task_id, task_type, args->input_file_type.value_or("image"));
  auto outcome = request->road == imaging::PictureRoad::kAnimated
                     ? imaging::convert_image_as_animation(request->params, events)
                     : imaging::convert_image(request->params, events);
  if (outcome.ok()) events.complete(outcome->path);
  else events.emit("error", std::nullopt, std::nullopt, outcome.error().text());
  return print_outcome(outcome);
}

int run_compress_image(const std::string& text, std::string_view task_type) {
  auto args = ipc::read_text<ipc::ImageCompressionArgs>(text);
  if (!args.ok()) return print_outcome(Err{args.error()});
  auto request = imaging::image_compression_request(*args);
  if (!request.ok()) return print_outcome(Err{request.error()});
  auto events = printing_events(args->task_id, task_type, args->input_file_type.value_or("image"));
  // A GIF or APNG target keeps every frame.
  auto outcome = request->road == imaging::PictureRoad::kAnimated
                     ? imaging::compress_animated_image(request->args, events)
                     : imaging::compress_image(request->args, events);
  if (!outcome.ok()) events.emit("error", std::nullopt, std::nullopt, outcome.error().text());
  return print_outcome(outcome);
}

// Animated images: ARGS is a GifConversionArgs record; its format picks GIF or APNG.
int run_convert_animated(const std::string& text, std::string_view task_type) {
  auto args = ipc::read_text<ipc::GifConversionArgs>(text);
  if (!args.ok()) return print_outcome(Err{args.error()});
  auto request = imaging::animated_conversion_request(*args);
  if (!request.ok()) return print_outcome(Err{request.error()});
  auto events = printing_events(args->task_id, task_type, std::string(imaging::animated_format_name(request->format)));
  auto outcome = request->format == imaging::AnimatedFormat::kApng
                     ? imaging::animated_apng_pipeline(request->args, events)
                     : imaging::animated_gif_pipeline(request->args, events);
  if (!outcome.ok()) events.emit("error", std::nullopt, std::nullopt, outcome.error().text());
  return print_outcome(outcome);
}

// The runner's own short kind names, which tests and scripts use, each with the task type
// whose events it prints; the help and usage texts list them in this order.
struct JobKind {
  std::string_view name;
  ipc::MediaTaskType task_type;
  int (*run)(const std::string& text, std::string_view task_type);
};

using Type = ipc::MediaTaskType;
constexpr JobKind kJobKinds[] = {
    {"convert-audio", Type::kConvertToAudio, &run_convert},
    {"compress-audio", Type::kCompressAudio, &run_compress},
    {"denoise", Type::kConvertDenoise, &run_denoise},
    {"convert-video", Type::kConvertToVideo, &run_convert_video},
    {"compress-video", Type::kCompressVideo, &run_compress_video},
    {"convert-image", Type::kConvertToImage, &run_convert_image},
    {"compress-image", Type::kCompressImage, &run_compress_image},
    {"animated", Type::kConvertToAnimatedImage, &run_convert_animated},
};

// The kind names joined by ", "; the usage wraps its line after the fourth.
std::string kind_names(std::string_view wrap = " ") {
  std::string out;
  for (std::size_t i = 0; i < std::size(kJobKinds); ++i) {
    if (i > 0) out += i == 4 ? "," + std::string(wrap) : std::string(", ");
    out += kJobKinds[i].name;
  }
  return out;
}

int usage() {
  std::cerr << "usage: nolu-dev job KIND 'ARGS'   KIND: " << kind_names("\n       ") << "\n";
  return 2;
}

int run_job(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage();
  for (const auto& kind : kJobKinds) {
    if (args[0] == kind.name) return kind.run(args[1], ipc::task_type_text(kind.task_type));
  }
  return usage();
}

}  // namespace

std::vector<DevCommand> job_commands() {
  static const std::string usage_line =
      "job KIND 'ARGS'   run a media job (" + kind_names() + "); prints each event, then the result";
  return {{"job", usage_line, run_job}};
}

}  // namespace nolu::dev
