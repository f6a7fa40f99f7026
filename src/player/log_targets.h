#pragma once

// The log targets of this folder's code, in one place so that a file logging under a
// target includes this header and not the header of the code that owns the target.

namespace nolu::player {

inline constexpr const char* kVideoLogTarget = "nolu_lib::services::player::video";
inline constexpr const char* kPlaybackLogTarget = "nolu_lib::media_common::audio_playback";
inline constexpr const char* kAudioLogTarget = "nolu_lib::services::player::audio";
// The web-playback copy and the live stream write under the commands' target, which this
// folder may not include.
inline constexpr const char* kCommandsLogTarget = "nolu_lib::commands";

}  // namespace nolu::player
