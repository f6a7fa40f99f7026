#include "queue/task_steps.h"

#include <algorithm>
#include <iterator>

#include "base/failure_texts.h"
#include "base/clock.h"
#include "base/text.h"
#include "ipc/record.h"
#include "job/output_reservation.h"
#include "media/files/media_details.h"
#include "queue/console.h"
#include "queue/denoise_route.h"
#include "queue/routing.h"
#include "queue/task_event_emitter.h"

namespace nolu::queue {
namespace {

constexpr std::string_view kDenoiseEngineError = failure_text::kDenoiseEngineMissing;

using Details = ipc::MediaDetails;
using Type = ipc::MediaTaskType;

std::string tag_of(Type type) { return std::string(ipc::task_type_text(type)); }

std::int64_t task_clock_ms() { return std::max<std::int64_t>(0, clock::now_ms()); }

// One event a job sent, kept back until the task's finish row is stored.
struct HeldEvent {
  std::string type;
  std::optional<double> progress;
  std::optional<std::string> output_path;
  std::optional<std::string> error_message;
};

// The sender of one task, and the job events built on it. A job's "complete" is held back
// until release_held(): the task is complete only once its finish row is stored.
class TaskEvents {
 public:
  TaskEvents(host::AppHandlePtr app, TaskEventEmitter emitter, QueueState& state)
      : app_(std::move(app)),
        emitter_(std::move(emitter)),
        state_(state),
        held_(std::make_shared<std::vector<HeldEvent>>()) {}

  job::JobEvents job_events() const { return job_events_for(emitter_); }
  // Events of the same task under another file type, through a sender of their own.
  Result<job::JobEvents> job_events_as(std::string file_type) const {
    NOLU_ASSIGN_OR_RETURN(
        auto emitter, make_task_event_emitter(app_, emitter_.task_id(), emitter_.task_type(), std::move(file_type)));
    return job_events_for(std::move(emitter));
  }
  void error(const std::string& message) const { emitter_.emit("error", std::nullopt, std::nullopt, message); }
  void complete(const std::string& path) const { emitter_.emit("complete", 100.0, path, std::nullopt); }
  // Sends the held events in the order the job sent them.
  void release_held() const {
    for (auto& held : *held_) emitter_.emit(held.type, held.progress, held.output_path, held.error_message);
    held_->clear();
  }

 private:
  job::JobEvents job_events_for(TaskEventEmitter emitter) const {
    job::JobEvents events;
    // The job calls these on the task's own thread only, so the held list needs no lock.
    events.emit = [emitter = std::move(emitter), held = held_](std::string_view type, std::optional<double> progress,
                                                               std::optional<std::string> path,
                                                               std::optional<std::string> message) {
      if (type == "complete") held->push_back({std::string(type), progress, std::move(path), std::move(message)});
      else emitter.emit(type, progress, std::move(path), std::move(message));
    };
    events.cancelled = [&state = state_] { return state.is_task_cancelled(); };
    return events;
  }

  host::AppHandlePtr app_;
  TaskEventEmitter emitter_;
  QueueState& state_;
  std::shared_ptr<std::vector<HeldEvent>> held_;
};

// What a step has settled before its history row starts.
template <class Record>
struct Settled {
  Record record;  // as it goes into task_data, the finish row and a failure's result value
  std::string task_id;
  std::string task_type;
  std::string media_type;
  std::string file_type;
  std::string planned_output;
  bool sends_complete = false;           // the image step reports its own "complete"
  std::optional<std::string> refusal{};  // fails the task after its sender exists, without a job
};

using Job = std::function<job::JobResult<Details>(const TaskEvents& events)>;

ipc::Json output_media_result(const Details& details) {
  ipc::Json result = ipc::Json::object();
  result["output_media"] = media::serialize_media_details(details);
  return result;
}

// Runs the job with its output names noted in the task's queue row.
job::JobResult<Details> run_watched(const TaskContext& context, const Job& job, const TaskEvents& events) {
  job::OutputNameWatch watch(context.record_output);
  return job(events);
}

template <class Record>
Result<TaskEnd> run_settled(const TaskContext& context, Settled<Record> step, const Job& job) {
  const std::int64_t created_at = task_clock_ms();
  const std::string task_data = ipc::write_text(step.record);
  const std::string input_path = step.record.input_path;
  // No job starts before its start row is stored; a stop for exit meanwhile leaves the
  // task taken for the next start.
  if (!context.history.save_task_start(
          {step.planned_output, input_path, step.task_id, step.task_type, step.media_type, task_data, created_at},
          context.storage_hooks))
    return TaskEnd::FinishUnsaved;
  NOLU_ASSIGN_OR_RETURN(auto emitter,
                        make_task_event_emitter(context.app, step.task_id, step.task_type, step.file_type));
  TaskEvents events(context.app, std::move(emitter), context.state);

  TaskFinishValues finish{task_data,  step.planned_output, step.task_id, step.task_type, step.media_type,
                          input_path, std::nullopt,        std::nullopt, created_at};
  if (step.refusal) {
    finish.error = job::JobError(*step.refusal);
  } else if (job::JobResult<Details> outcome = run_watched(context, job, events); outcome.ok()) {
    finish.output_path = outcome->path;
    finish.result = output_media_result(*outcome);
  } else {
    finish.error = outcome.error();
    finish.result = ipc::write_value(step.record);
  }
  // A job the process's exit stopped is neither cancelled nor failed: its row stays taken
  // and the next start runs it again.
  if (finish.error && finish.error->is_cancelled() && context.state.stopping_for_exit()) return TaskEnd::FinishUnsaved;
  // The final event follows the stored finish row, so a page that hears "complete" and a
  // restart that finds the task gone always agree. A failure is told at once when its row
  // cannot be stored yet: a restart runs the failed task again, which the page may show.
  bool error_sent = false;
  RetryHooks finish_hooks = context.storage_hooks;
  if (finish.error) {
    finish_hooks.first_failure = [&] {
      events.error(finish.error->text());
      error_sent = true;
    };
  }
  if (!context.history.save_task_finish(finish, context.queue_row_id, finish_hooks)) return TaskEnd::FinishUnsaved;
  if (finish.error) {
    if (!error_sent) events.error(finish.error->text());
  } else {
    events.release_held();
    if (step.sends_complete) events.complete(finish.output_path);
  }
  return TaskEnd::Finished;
}

template <class Record>
std::string file_type_or(const Record& record, std::string_view fallback) {
  return record.input_file_type.value_or(std::string(fallback));
}

// A task whose request cannot be settled fails once its start row is stored, without a job.
template <class Record>
Result<TaskEnd> run_refused(const TaskContext& context, Settled<Record> step, std::string why) {
  step.refusal = std::move(why);
  return run_settled(context, std::move(step), {});
}

// Every task is settled once, by the function the direct command and the developer runner
// settle through too; the job takes the settled request and decides neither format nor
// output again.
Result<TaskEnd> run_convert_audio(const TaskContext& context, ipc::AudioConversionArgs args) {
  auto settled = transcode::audio_conversion_request(args);
  if (!settled.ok())
    return run_refused(context,
                       Settled<ipc::AudioConversionArgs>{args, args.task_id, tag_of(Type::kConvertToAudio), "audio",
                                                         file_type_or(args, "audio"), args.output_path.value_or("")},
                       settled.error());
  transcode::AudioConversionRequest request = std::move(settled).value();
  Settled<ipc::AudioConversionArgs> step{
      args, args.task_id, tag_of(Type::kConvertToAudio), "audio", file_type_or(args, "audio"), request.output_path};
  return run_settled(context, std::move(step), [&](const TaskEvents& events) {
    return context.jobs.convert_audio(std::move(request), events.job_events());
  });
}

Result<TaskEnd> run_convert_animated_image(const TaskContext& context, ipc::GifConversionArgs args) {
  auto settled = imaging::animated_conversion_request(args);
  if (!settled.ok()) {
    const std::string format = trim_lower(args.format);
    return run_refused(context,
                       Settled<ipc::GifConversionArgs>{args, args.task_id, tag_of(Type::kConvertToAnimatedImage),
                                                       format, format, args.output_path.value_or("")},
                       settled.error());
  }
  imaging::AnimatedConversionRequest request = std::move(settled).value();
  const std::string format(imaging::animated_format_name(request.format));
  Settled<ipc::GifConversionArgs> step{
      request.args, request.args.task_id,     tag_of(Type::kConvertToAnimatedImage), format,
      format,       *request.args.output_path};
  const auto& pipeline = request.format == imaging::AnimatedFormat::kGif ? context.jobs.images.animated_gif
                                                                         : context.jobs.images.animated_apng;
  return run_settled(context, std::move(step),
                     [&](const TaskEvents& events) { return pipeline(std::move(request), events.job_events()); });
}

Result<TaskEnd> run_compress_video(const TaskContext& context, ipc::VideoCompressionArgs args) {
  Settled<ipc::VideoCompressionArgs> step{
      args, args.task_id, tag_of(Type::kCompressVideo), "video", file_type_or(args, "video"), args.output_path};
  auto settled = transcode::video_compression_request(args);
  if (!settled.ok()) return run_refused(context, std::move(step), settled.error());
  return run_settled(context, std::move(step), [&](const TaskEvents& events) {
    return context.jobs.compress_video(std::move(settled).value(), events.job_events());
  });
}

Result<TaskEnd> run_compress_audio(const TaskContext& context, ipc::AudioCompressionArgs args) {
  Settled<ipc::AudioCompressionArgs> step{
      args, args.task_id, tag_of(Type::kCompressAudio), "audio", file_type_or(args, "audio"), args.output_path};
  auto settled = transcode::audio_compression_request(args);
  if (!settled.ok()) return run_refused(context, std::move(step), settled.error());
  return run_settled(context, std::move(step), [&](const TaskEvents& events) {
    return context.jobs.compress_audio(std::move(settled).value(), events.job_events());
  });
}

Result<TaskEnd> run_compress_image(const TaskContext& context, ipc::ImageCompressionArgs args) {
  Settled<ipc::ImageCompressionArgs> step{
      args, args.task_id, tag_of(Type::kCompressImage), "image", file_type_or(args, "image"), args.output_path};
  auto settled = imaging::image_compression_request(args);
  if (!settled.ok()) return run_refused(context, std::move(step), settled.error());
  imaging::ImageCompressionRequest request = std::move(settled).value();
  return run_settled(context, std::move(step), [&](const TaskEvents& events) -> job::JobResult<Details> {
    if (request.road == imaging::PictureRoad::kStill)
      return context.jobs.images.compress_image(std::move(request), events.job_events());
    // The animated compressor reports under the file type "image", whatever the task says.
    NOLU_ASSIGN_OR_RETURN(auto image_events, events.job_events_as("image"));
    return context.jobs.images.compress_animated_image(std::move(request), image_events);
  });
}

Result<TaskEnd> run_convert_denoise(const TaskContext& context, ipc::DenoiseMediaArgs args) {
  auto settled = transcode::denoise_request(args);
  if (!settled.ok()) {
    const std::string kind = file_type_or(args, "");
    return run_refused(context,
                       Settled<ipc::DenoiseMediaArgs>{args, args.task_id, tag_of(Type::kConvertDenoise), kind, kind,
                                                      args.output_path.value_or("")},
                       settled.error());
  }
  transcode::DenoiseRequest request = std::move(settled).value();
  const std::string kind(transcode::denoise_media_kind(request));
  Settled<ipc::DenoiseMediaArgs> step{args,
                                      args.task_id,
                                      tag_of(Type::kConvertDenoise),
                                      kind,
                                      file_type_or(args, kind),
                                      transcode::denoise_output_path(request)};
  if (args.engine && !text::trim(*args.engine).empty() && trim_lower(*args.engine) != "ffmpeg")
    step.refusal = std::string(kDenoiseEngineError);
  return run_settled(context, std::move(step), [&](const TaskEvents& events) {
    return run_denoise(context.jobs, std::move(request), events.job_events());
  });
}

Result<TaskEnd> run_convert_video(const TaskContext& context, ipc::VideoConversionArgs args, std::string task_type) {
  print_line("run_convert_video: ", "VideoConversionArgs" + ipc::write_text(args));
  auto settled = transcode::video_conversion_request(args);
  if (!settled.ok())
    return run_refused(context,
                       Settled<ipc::VideoConversionArgs>{args, args.task_id, std::move(task_type), "video",
                                                         file_type_or(args, "video"), args.output_path.value_or("")},
                       settled.error());
  transcode::VideoConversionRequest request = std::move(settled).value();
  Settled<ipc::VideoConversionArgs> step{
      args, args.task_id, std::move(task_type), "video", file_type_or(args, "video"), request.output_path};
  return run_settled(context, std::move(step), [&](const TaskEvents& events) {
    return context.jobs.convert_video(std::move(request), events.job_events(), context.jobs.watermark_filter);
  });
}

Result<TaskEnd> run_convert_image(const TaskContext& context, ipc::ImageConversionParams params,
                                  std::string task_type) {
  std::string task_id = params.task_id.empty() ? "unknown" : params.task_id;
  auto settled = imaging::image_conversion_request(params);
  if (!settled.ok())
    return run_refused(context,
                       Settled<ipc::ImageConversionParams>{params, task_id, std::move(task_type), "image",
                                                           file_type_or(params, "image"), params.output_path},
                       settled.error());
  imaging::ImageConversionRequest request = std::move(settled).value();
  Settled<ipc::ImageConversionParams> step{request.params,
                                           task_id,
                                           std::move(task_type),
                                           "image",
                                           file_type_or(request.params, "image"),
                                           request.params.output_path};
  step.sends_complete = true;
  return run_settled(context, std::move(step), [&](const TaskEvents& events) {
    const auto& job = request.road == imaging::PictureRoad::kAnimated ? context.jobs.images.convert_image_as_animation
                                                                      : context.jobs.images.convert_image;
    return job(std::move(request), events.job_events());
  });
}

// The steps that name their task type, and the watermark task's two roads: a picture runs
// the still-image step, anything else the video conversion, both under the watermark's tag.
Result<TaskEnd> run_convert_to_video(const TaskContext& context, ipc::VideoConversionArgs args) {
  return run_convert_video(context, std::move(args), tag_of(Type::kConvertToVideo));
}

Result<TaskEnd> run_convert_to_image(const TaskContext& context, ipc::ImageConversionParams params) {
  return run_convert_image(context, std::move(params), tag_of(Type::kConvertToImage));
}

Result<TaskEnd> run_watermark(const TaskContext& context, ipc::VideoConversionArgs args) {
  const std::string task_type = tag_of(Type::kWatermark);
  auto road = route_watermark_task(std::move(args));
  if (auto* image = std::get_if<ipc::ImageConversionParams>(&road))
    return run_convert_image(context, std::move(*image), task_type);
  return run_convert_video(context, std::get<ipc::VideoConversionArgs>(std::move(road)), task_type);
}

// One line per task type: the step that settles the task and runs its job.
using TaskStep = Result<TaskEnd> (*)(const TaskContext& context, ipc::MediaTaskArgs&& args);

struct TaskStepEntry {
  ipc::MediaTaskType type;
  TaskStep step;
};

// The step of a type takes exactly the record the type carries, or this does not compile.
template <ipc::MediaTaskType type, Result<TaskEnd> (*run)(const TaskContext&, ipc::TaskArgsOf<type>)>
constexpr TaskStepEntry step_of() {
  return {type, [](const TaskContext& context, ipc::MediaTaskArgs&& args) {
            return run(context, std::get<ipc::TaskArgsOf<type>>(std::move(args)));
          }};
}

constexpr TaskStepEntry kSteps[] = {
    step_of<Type::kConvertToAudio, &run_convert_audio>(),
    step_of<Type::kConvertToVideo, &run_convert_to_video>(),
    step_of<Type::kConvertToImage, &run_convert_to_image>(),
    step_of<Type::kConvertToAnimatedImage, &run_convert_animated_image>(),
    step_of<Type::kCompressVideo, &run_compress_video>(),
    step_of<Type::kCompressAudio, &run_compress_audio>(),
    step_of<Type::kCompressImage, &run_compress_image>(),
    step_of<Type::kWatermark, &run_watermark>(),
    step_of<Type::kConvertDenoise, &run_convert_denoise>(),
};

// The table follows the task type list line for line, so a type added there without a step
// (or a step left after its type went) stops the build here.
constexpr bool steps_follow_task_types() {
  if (std::size(kSteps) != ipc::kMediaTaskTypeCount) return false;
  for (std::size_t i = 0; i < ipc::kMediaTaskTypeCount; ++i) {
    if (kSteps[i].type != ipc::kMediaTaskTypes[i]) return false;
  }
  return true;
}
static_assert(steps_follow_task_types(), "one step per task type, in the order of ipc/task_type_list.h");

}  // namespace

Result<TaskEnd> execute_task(const TaskContext& context, ipc::MediaTaskRequest request) {
  print_line("execute_task: ", ipc::describe_media_task_request(request));
  const auto index = static_cast<std::size_t>(request.type);
  if (index >= std::size(kSteps)) return err("unknown task type");
  return kSteps[index].step(context, std::move(request.args));
}

}  // namespace nolu::queue
