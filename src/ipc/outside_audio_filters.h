// The rule for audio tracks that come from outside the process (the page's submissions
// and direct commands, a command line): a track's filter_spec reaches FFmpeg as a filter
// graph, which can open files and addresses of its own (amovie=http://...), so from outside
// only "no filter" is taken. The page never sends one; the noise-reduction chain travels as
// its own record and the jobs fill filter_spec themselves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipc/task_records.h"

namespace nolu::ipc {

// Ok when every track's filter_spec is absent, or empty or "anull" once blanks around it are
// trimmed. Else fails with
//   "audio_tracks[I].filter_spec is not accepted: an audio track takes no filter graph from outside"
// for the first such track (I counted from 0).
Status refuse_outside_audio_filters(const std::optional<std::vector<AudioTrackConfig>>& tracks);
// The same for the tracks of any task's arguments (tasks without tracks pass).
Status refuse_outside_audio_filters(const MediaTaskRequest& request);

}  // namespace nolu::ipc
