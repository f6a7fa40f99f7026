/*
 * Refuses audio tracks whose filter text means anything but "no filter". The request overload
 * visits the task's arguments and passes on audio_tracks where that member exists; the list
 * overload stops at the first failing track.
 */
#include "ipc/outside_audio_filters.h"

#include <type_traits>
#include <variant>

#include "base/text.h"

namespace nolu::ipc {
namespace {

bool means_no_filter(const std::optional<std::string>& filter) {
  if (!filter) return true;
  const std::string_view trimmed = text::trim(*filter);
  // The whole trimmed text must match: " anull " passes, "anull,volume=2" does not.
  return trimmed.empty() || trimmed == "anull";
}

// Decided at compile time per argument type, so a record that gains an audio_tracks member is
// checked without a change here.
template <class Args>
constexpr bool kHasAudioTracks = requires(const Args& args) {
  args.audio_tracks;
};

}  // namespace

Status refuse_outside_audio_filters(const std::optional<std::vector<AudioTrackConfig>>& tracks) {
  if (!tracks) return {};
  for (std::size_t i = 0; i < tracks->size(); ++i) {
    if (means_no_filter((*tracks)[i].filter_spec)) continue;
    return err("audio_tracks[" + std::to_string(i) +
               "].filter_spec is not accepted: an audio track takes no filter graph from outside");
  }
  return {};
}

Status refuse_outside_audio_filters(const MediaTaskRequest& request) {
  return std::visit(
      [](const auto& args) -> Status {
        if constexpr (kHasAudioTracks<std::decay_t<decltype(args)>>)
          return refuse_outside_audio_filters(args.audio_tracks);
        else return {};
      },
      request.args);
}

}  // namespace nolu::ipc
