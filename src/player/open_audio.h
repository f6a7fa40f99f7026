// Opening a player's input, its audio decoder and its resampler to the device.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "media/sound/audio_resampler.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "player/audio_output.h"
#include "player/player_command.h"

namespace nolu::player {

// The stream's claim, or the container's when both exist, differ by more than 0.5 s and
// the container's is smaller; the container's alone; else 0 (seconds, absent when not positive).
double thread_duration(std::optional<double> stream_seconds, std::optional<double> container_seconds);

struct OpenedAudio {
  media::InputFormatPtr input;
  double duration = 0;  // the thread's own duration rule
};

// The input is cut short when a Stop waits in `commands`. Fails with the init text or
// "Failed to open audio file: {e}".
Result<OpenedAudio> open_audio_input(const std::string& path, const CommandQueuePtr& commands);

struct AudioStreamSetup {
  int stream_index = -1;
  AVRational time_base{0, 1};
  media::CodecContextPtr decoder;
};

// "Audio stream not found"; "Operation failed: {e}" for the decoder.
Result<AudioStreamSetup> open_best_audio_stream(AVFormatContext* input);

// Decoder's format to packed F32 at the device's default layout and rate.
Result<media::Resampler> create_player_resampler(const AVCodecContext* decoder, const OutputConfig& device);

}  // namespace nolu::player
