// The decode thread of one video player (video_player.h): its inputs and its body.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/steady_clock.h"
#include "player/video_decoder.h"
#include "player/video_player.h"

namespace nolu::player {

struct VideoThreadContext {
  std::function<void(std::string_view name, std::string payload)> emit_event;
  CommandQueuePtr commands;
  std::unique_ptr<VideoDecoder> decoder;
  std::string path;  // for rebuilding the decoder after the end
  StatusCellPtr status;
  VideoPositionPtr position;
  std::shared_ptr<AudioTrackControl> track;
  std::function<Status(std::vector<std::uint8_t>)> send_frame;
  double duration = 0;
  std::optional<FrameSize> preview;
  clock::SteadyClockPtr clock = clock::system_steady_clock();
};

// Runs until Stop or a decoding failure; closes the command queue on the way out.
void run_video_decode_thread(VideoThreadContext context);

}  // namespace nolu::player
