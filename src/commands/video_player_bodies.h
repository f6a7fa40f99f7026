// The video playback bodies: the native video player, the live fragmented-MP4 stream and
// the web-playback preparation. Kept apart from bodies.h so that each playback file adds
// its own bodies.
#pragma once

#include "commands/command.h"

namespace nolu::commands {

void add_video_player_bodies(CommandBodies& bodies);
void add_video_stream_bodies(CommandBodies& bodies);
void add_web_playback_bodies(CommandBodies& bodies);

}  // namespace nolu::commands
