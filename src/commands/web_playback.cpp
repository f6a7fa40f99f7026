// prepare_video_for_web_playback: the compatibility answer, or the cached web-playable
// copy made once on the blocking-job pool.
#include "base/runtime.h"
#include "commands/video_player_bodies.h"
#include "ipc/record.h"
#include "player/video_web_playback.h"
#include "queue/task_event_emitter.h"

namespace nolu::commands {
namespace {

// A bad path argument ends the command before any blocking work is started; a failure inside the
// job returns the same way, so only a successful preparation is serialised.
Result<std::string> prepare_video_for_web_playback(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(std::string path, call.args.path("path"));
  // The job borrows path by reference from this frame, so it must not outlive this call; capture
  // by value if the job is ever detached.
  NOLU_ASSIGN_OR_RETURN(
      auto answer, rt::run_blocking_command<ipc::WebPlaybackPreparation>(
                       call.name(), [&path]() -> Result<ipc::WebPlaybackPreparation> {
                         queue::TaskEventRecorder recorder;
                         job::JobEvents events;
                         // The sender keeps its own copy of the recorder, so a copied events
                         // object does not depend on the local one.
                         events.emit = [recorder](std::string_view type, std::optional<double> progress,
                                                  std::optional<std::string> output, std::optional<std::string> error) {
                           recorder.emit(type, progress, std::move(output), std::move(error));
                         };
                         return player::prepare_web_playback(path, events);
                       }));
  return ipc::write_text(answer);
}

}  // namespace

void add_web_playback_bodies(CommandBodies& bodies) {
  // Assigning by key means a later body added under the same name would replace this one.
  bodies["prepare_video_for_web_playback"] = prepare_video_for_web_playback;
}

}  // namespace nolu::commands
