// generate_media_thumbnail: answers null at once; the thumbnail is made (or taken from the
// cache) on the blocking pool and answered by the event media_thumbnail.
#include "base/runtime.h"
#include "commands/bodies.h"
#include "commands/log_targets.h"
#include "imaging/thumbnail.h"
#include "ipc/media_records.h"
#include "ipc/record.h"

namespace nolu::commands {
namespace {

constexpr std::string_view kThumbnailEvent = "media_thumbnail";

ipc::MediaThumbnailPayload thumbnail_payload(std::string request_id, const std::string& command,
                                             Result<imaging::ThumbnailOutcome, rt::JoinError> joined) {
  ipc::MediaThumbnailPayload payload{.request_id = std::move(request_id), .result = {}, .error = {}};
  if (!joined.ok()) {
    payload.error = "[JOIN:" + command + "] " + joined.error().text;
  } else if (!joined->ok()) {
    payload.error = "[THUMBNAIL] " + joined->error();
  } else {
    payload.result = std::move(**joined);
  }
  return payload;
}

Result<std::string> generate_media_thumbnail(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(std::string request_id, call.args.required<std::string>("requestId"));
  NOLU_ASSIGN_OR_RETURN(std::string path, call.args.path("path"));
  NOLU_ASSIGN_OR_RETURN(auto options, call.args.optional<ipc::ThumbnailOptions>("options"));
  // Counted with the other background work, so a headless run waits for the event.
  call.services.background->start(
      [app = call.app, thumbnails = call.services.thumbnails, command = call.name(), request_id = std::move(request_id),
       path = std::move(path), options = std::move(options)]() mutable {
        auto joined =
            rt::spawn_blocking([thumbnails, path, options] { return thumbnails->generate(path, options); }).join();
        auto payload = thumbnail_payload(std::move(request_id), command, std::move(joined));
        app->emit(kThumbnailEvent, ipc::write_text(payload));
      },
      kCommandsLogTarget);
  return null_answer();
}

}  // namespace

void add_thumbnail_bodies(CommandBodies& bodies) { bodies["generate_media_thumbnail"] = generate_media_thumbnail; }

}  // namespace nolu::commands
