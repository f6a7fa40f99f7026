// Per-task event senders of the media jobs. Both have the same emit operation (event type,
// progress, output path, error message), so a job is written once against either:
//
//   TaskEventEmitter   sends "media_task_event" to every listener of the application
//                      (every page), through the host's event sink, once window "main"
//                      is known to exist;
//   TaskEventRecorder  keeps the events in memory instead (the web-playback conversion,
//                      which must send nothing to the page).
//
// Threads: emitters and recorders may be copied and used from any thread, several at
// once. An emit never fails towards the job: a lost event is dropped silently.
#pragma once

#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/app_handle.h"
#include "host/event_sink.h"
#include "ipc/result_records.h"

namespace nolu::queue {

inline constexpr std::string_view kMediaTaskEvent = "media_task_event";

// Copies share the sink and the window handle and copy the texts.
class TaskEventEmitter {
 public:
  TaskEventEmitter(std::shared_ptr<host::EventSink> sink, std::shared_ptr<host::Window> window, std::string task_id,
                   std::string task_type, std::string file_type);

  void emit(std::string_view event_type, std::optional<double> progress, std::optional<std::string> output_path,
            std::optional<std::string> error_message) const;

  const std::string& task_id() const { return task_id_; }
  const std::string& task_type() const { return task_type_; }
  const std::string& file_type() const { return file_type_; }
  host::EventSink& sink() const { return *sink_; }

 private:
  std::shared_ptr<host::EventSink> sink_;
  std::shared_ptr<host::Window> window_;
  std::string task_id_;
  std::string task_type_;
  std::string file_type_;
};

// The emitter of one task. Fails with "Main window not found" when window "main" does not exist.
Result<TaskEventEmitter> make_task_event_emitter(host::AppHandlePtr app, std::string task_id, std::string task_type,
                                                 std::string file_type);

// Builds the event and sends it. `output_size` is filled only for "complete" with an
// output path whose file (links followed) can be read for its size.
void emit_media_task_event(const TaskEventEmitter& emitter, std::string task_id, std::string task_type,
                           std::string file_type, std::string_view event_type, std::optional<double> progress,
                           std::optional<std::string> output_path, std::optional<std::string> error_message);

// The payload text: all eight keys in order, null for absent values and non-finite progress.
std::string serialize_media_task_event(const ipc::MediaTaskEvent& event);

struct RecordedTaskEvent {
  std::optional<double> progress;
  std::string event_type;
  std::optional<std::string> output_path;
  std::optional<std::string> error_message;
  bool operator==(const RecordedTaskEvent&) const = default;
};

// Copies share one list, released with the last copy.
class TaskEventRecorder {
 public:
  TaskEventRecorder();

  void emit(std::string_view event_type, std::optional<double> progress, std::optional<std::string> output_path,
            std::optional<std::string> error_message) const;

  // A copy of the list (tests; the jobs never read it).
  std::vector<RecordedTaskEvent> recorded() const;

 private:
  friend void record_task_event(const TaskEventRecorder& recorder, std::string_view event_type,
                                std::optional<double> progress, std::optional<std::string> output_path,
                                std::optional<std::string> error_message);
  struct Shared {
    std::mutex mutex;  // guards `events`
    std::vector<RecordedTaskEvent> events;
  };
  std::shared_ptr<Shared> shared_;
};

void record_task_event(const TaskEventRecorder& recorder, std::string_view event_type, std::optional<double> progress,
                       std::optional<std::string> output_path, std::optional<std::string> error_message);

// What a media job needs of its event sink.
template <class Sink>
concept TaskEventSink = requires(const Sink& sink) {
  sink.emit(std::string_view{}, std::optional<double>{}, std::optional<std::string>{}, std::optional<std::string>{});
};

static_assert(TaskEventSink<TaskEventEmitter> && TaskEventSink<TaskEventRecorder>);

}  // namespace nolu::queue
