/*
 * Gives a task's events two destinations: the emitter turns each one into a record, serialized and
 * sent through the event sink, while the recorder keeps them in memory to be read back. Both
 * emit() members hand over to free functions. Sending swallows exceptions, recording lets them
 * through.
 */
#include "queue/task_event_emitter.h"

#include <sys/stat.h>

#include "ipc/record.h"

namespace nolu::queue {
namespace {

// The output's size in bytes, following links; empty when it cannot be read.
std::optional<std::uint64_t> written_output_size(const std::string& path) {
  struct stat st {};
  // When stat fails the event still goes out, only without a size.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

TaskEventEmitter::TaskEventEmitter(std::shared_ptr<host::EventSink> sink, std::shared_ptr<host::Window> window,
                                   std::string task_id, std::string task_type, std::string file_type)
    : sink_(std::move(sink)),
      window_(std::move(window)),
      task_id_(std::move(task_id)),
      task_type_(std::move(task_type)),
      file_type_(std::move(file_type)) {}

void TaskEventEmitter::emit(std::string_view event_type, std::optional<double> progress,
                            std::optional<std::string> output_path, std::optional<std::string> error_message) const {
  // The task's id and types are copied for each event, not moved, because the emitter needs them
  // again for the next one.
  emit_media_task_event(*this, task_id_, task_type_, file_type_, event_type, progress, std::move(output_path),
                        std::move(error_message));
}

Result<TaskEventEmitter> make_task_event_emitter(host::AppHandlePtr app, std::string task_id, std::string task_type,
                                                 std::string file_type) {
  // The window is looked up while `app` is still intact, as `app` is moved into the emitter as its
  // sink afterwards. Without a main window the caller gets an error and no emitter.
  auto window = host::main_window(app);
  if (!window) return err("Main window not found");
  return TaskEventEmitter(std::move(app), std::move(window), std::move(task_id), std::move(task_type),
                          std::move(file_type));
}

std::string serialize_media_task_event(const ipc::MediaTaskEvent& event) { return ipc::write_text(event); }

void emit_media_task_event(const TaskEventEmitter& emitter, std::string task_id, std::string task_type,
                           std::string file_type, std::string_view event_type, std::optional<double> progress,
                           std::optional<std::string> output_path, std::optional<std::string> error_message) {
  // The size, the grant and the serializing are inside the try as well, so a throw in one of them
  // drops the event and the job goes on.
  try {
    std::optional<std::uint64_t> output_size;
    // Any other event type, or a completion without a path, leaves output_size empty and grants
    // nothing.
    if (event_type == "complete" && output_path) {
      output_size = written_output_size(*output_path);
      // Granted before the event leaves, so the page can show the result it is told about.
      emitter.sink().allow_output_file(*output_path);
    }
    // Moves output_path away, so the size and the grant above have to come first.
    ipc::MediaTaskEvent event{
        std::move(task_id), std::move(task_type),   std::move(file_type), std::string(event_type),
        progress,           std::move(output_path), output_size,          std::move(error_message)};
    emitter.sink().emit(kMediaTaskEvent, serialize_media_task_event(event));
  } catch (...) {
    // A lost event must never fail the job that sent it.
  }
}

// The list sits behind a shared pointer, because the recorder's emit() is const and still has to
// add to it.
TaskEventRecorder::TaskEventRecorder() : shared_(std::make_shared<Shared>()) {}

void TaskEventRecorder::emit(std::string_view event_type, std::optional<double> progress,
                             std::optional<std::string> output_path, std::optional<std::string> error_message) const {
  record_task_event(*this, event_type, progress, std::move(output_path), std::move(error_message));
}

std::vector<RecordedTaskEvent> TaskEventRecorder::recorded() const {
  std::lock_guard lock(shared_->mutex);
  // Returns a copy made under the lock, so the caller can read it while other threads go on
  // recording.
  return shared_->events;
}

void record_task_event(const TaskEventRecorder& recorder, std::string_view event_type, std::optional<double> progress,
                       std::optional<std::string> output_path, std::optional<std::string> error_message) {
  // Built before the lock is taken, so copying the event type does not hold up other recording
  // threads.
  RecordedTaskEvent event{progress, std::string(event_type), std::move(output_path), std::move(error_message)};
  std::lock_guard lock(recorder.shared_->mutex);
  recorder.shared_->events.push_back(std::move(event));
}

}  // namespace nolu::queue
