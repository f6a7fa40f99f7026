// The default output device through SDL2 and the output stream that runs an
// OutputCallback on SDL's audio thread.
//
// SDL's audio subsystem is started once per process with its default driver; when that
// fails, or no device opens with it, the "dummy" driver takes over (playback then runs at
// the device's pace without sound). A driver that cannot tell the default device's
// configuration gets 48000 Hz, 2 channels, F32.
//
// Threads: build_output_stream and the stream's members are called by the player thread;
// the callback runs on SDL's own thread and shares only PlaybackShared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "player/playback_shared.h"

namespace nolu::player {

struct OutputConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  OutputSampleFormat format = OutputSampleFormat::F32;
};

// Starts and pauses a built stream; the stream is created paused.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual Status play() = 0;
  virtual Status pause() = 0;
};

// The default device's configuration. Fails with "Default audio output device not found",
// or "Unsupported audio sample format: {name}" for a format without a callback.
Result<OutputConfig> default_output_device();

// Builds the stream with the callback of the configuration's format. Fails with
// "Operation failed: {SDL error}".
Result<std::unique_ptr<OutputStream>> build_output_stream(const OutputConfig& config,
                                                          std::shared_ptr<PlaybackShared> shared);

// How a player reaches its output device: the default device through SDL unless a test
// gives its own.
struct AudioDevice {
  std::function<Result<OutputConfig>()> configuration = default_output_device;
  std::function<Result<std::unique_ptr<OutputStream>>(const OutputConfig&, std::shared_ptr<PlaybackShared>)> open =
      build_output_stream;
};

// The configuration for an SDL sample format, or the "Unsupported audio sample format"
// error naming it ("I8", "I32", "U8", "F64" …).
Result<OutputSampleFormat> output_format_of(std::uint16_t sdl_format);

void on_audio_output_error(const std::string& error);

}  // namespace nolu::player
