// The direct media jobs: one compression or audio conversion started at once, outside the
// queue. The body checks window "main", starts the job in the background and answers null;
// everything after that reaches the page as task events under the record's task_id. A
// direct job has no queue row, no running entry, no history row and no current task id,
// so no command sees, cancels or clears it.
#include "base/runtime.h"
#include "commands/bodies.h"
#include "commands/log_targets.h"
#include "imaging/image_requests.h"
#include "ipc/outside_audio_filters.h"
#include "ipc/task_records.h"
#include "queue/job_runners.h"
#include "queue/media_task_queue.h"
#include "queue/task_event_emitter.h"
#include "transcode/compress_audio.h"
#include "transcode/convert_audio.h"
#include "transcode/video/video_compression_request.h"

namespace nolu::commands {
namespace {

constexpr std::string_view kNoMainWindow = "未找到主窗口";

// What the events of one command say about their task, and how a failed join is worded.
struct DirectJob {
  std::string_view task_type;
  std::string_view file_type;
  std::string_view join_prefix;
};

constexpr DirectJob kCompressVideo{ipc::task_type_text(ipc::MediaTaskType::kCompressVideo), "video",
                                   "compress_video task join error: "};
constexpr DirectJob kCompressAudio{ipc::task_type_text(ipc::MediaTaskType::kCompressAudio), "audio",
                                   "compress_audio task join error: "};
constexpr DirectJob kCompressImage{ipc::task_type_text(ipc::MediaTaskType::kCompressImage), "image",
                                   "compress_image task join error: "};
constexpr DirectJob kConvertAudio{ipc::task_type_text(ipc::MediaTaskType::kConvertToAudio), "audio",
                                  "convert_audio task join error: "};

// Job events on the emitter; never cancelled, as no task id is current on the job's thread.
job::JobEvents events_of(const queue::TaskEventEmitter& emitter) {
  job::JobEvents events;
  events.emit = [emitter](std::string_view type, std::optional<double> progress, std::optional<std::string> path,
                          std::optional<std::string> message) {
    emitter.emit(type, progress, std::move(path), std::move(message));
  };
  return events;
}

// Runs the job on the blocking pool and turns its failure (or a failed join) into the one
// "error" event the job itself never sends.
template <class Input>
void run_direct_job(const DirectJob& job, const queue::TaskEventEmitter& emitter, const queue::JobRunner<Input>& runner,
                    Input input) {
  auto joined = rt::spawn_blocking([&runner, &input, events = events_of(emitter)] {
                  return runner(std::move(input), events);
                }).join();
  std::optional<std::string> failure;
  if (!joined.ok()) failure = std::string(job.join_prefix) + joined.error().text;
  else if (!joined->ok()) failure = joined->error().text();
  if (failure) emitter.emit("error", std::nullopt, std::nullopt, std::move(failure));
}

template <class Input>
Result<std::string> start_direct_job(CommandCall& call, std::shared_ptr<host::Window> window, DirectJob job,
                                     std::string task_id, queue::JobRunner<Input> runner, Input input) {
  queue::TaskEventEmitter emitter(call.app, std::move(window), std::move(task_id), std::string(job.task_type),
                                  std::string(job.file_type));
  call.services.background->start(
      [job, emitter = std::move(emitter), runner = std::move(runner), input = std::move(input)]() mutable {
        run_direct_job(job, emitter, runner, std::move(input));
      },
      kCommandsLogTarget);
  return null_answer();
}

Result<std::shared_ptr<host::Window>> main_window(const CommandCall& call) {
  auto window = call.app->window("main");
  if (!window) return err(std::string(kNoMainWindow));
  return window;
}

const queue::JobRunners& jobs(const CommandCall& call) { return call.services.queue->jobs(); }

Result<std::string> compress_video_file(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto args, call.args.required<ipc::VideoCompressionArgs>("args"));
  NOLU_TRY(ipc::refuse_outside_audio_filters(args.audio_tracks));
  NOLU_ASSIGN_OR_RETURN(auto window, main_window(call));
  NOLU_ASSIGN_OR_RETURN(auto request, transcode::video_compression_request(args));
  return start_direct_job(call, std::move(window), kCompressVideo, args.task_id, jobs(call).compress_video,
                          std::move(request));
}

Result<std::string> compress_audio_file(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto args, call.args.required<ipc::AudioCompressionArgs>("args"));
  NOLU_ASSIGN_OR_RETURN(auto window, main_window(call));
  NOLU_ASSIGN_OR_RETURN(auto request, transcode::audio_compression_request(args));
  return start_direct_job(call, std::move(window), kCompressAudio, args.task_id, jobs(call).compress_audio,
                          std::move(request));
}

// Always the still-image compressor, GIF and APNG targets included: unlike the queued task,
// the direct command has no animated road, so the settled road is not asked.
Result<std::string> compress_image_file(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto args, call.args.required<ipc::ImageCompressionArgs>("args"));
  NOLU_ASSIGN_OR_RETURN(auto window, main_window(call));
  NOLU_ASSIGN_OR_RETURN(auto request, imaging::image_compression_request(args));
  return start_direct_job(call, std::move(window), kCompressImage, args.task_id, jobs(call).images.compress_image,
                          std::move(request));
}

// Format and output are settled before the answer, so a path without a folder fails the
// command itself and starts nothing.
Result<std::string> convert_audio_file(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto args, call.args.required<ipc::AudioConversionArgs>("args"));
  NOLU_TRY(ipc::refuse_outside_audio_filters(args.audio_tracks));
  NOLU_ASSIGN_OR_RETURN(auto window, main_window(call));
  NOLU_ASSIGN_OR_RETURN(auto request, transcode::audio_conversion_request(args));
  return start_direct_job(call, std::move(window), kConvertAudio, args.task_id, jobs(call).convert_audio,
                          std::move(request));
}

}  // namespace

void add_media_job_bodies(CommandBodies& bodies) {
  bodies["compress_video_file"] = compress_video_file;
  bodies["compress_audio_file"] = compress_audio_file;
  bodies["compress_image_file"] = compress_image_file;
  bodies["convert_audio_file"] = convert_audio_file;
}

}  // namespace nolu::commands
