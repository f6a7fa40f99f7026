/*
 * Puts an OutputCallback behind an SDL audio device and supplies the configuration such a device
 * is opened with. default_output_device and build_output_stream both bring SDL's audio subsystem
 * up first, under one process-wide mutex that closing a stream takes as well. The built stream
 * owns the device and the callback context together, because SDL keeps a raw pointer to that
 * context and hands it back in sdl_callback on its own thread.
 */
#include "player/audio_output.h"

#include <SDL.h>

#include <mutex>

#include "base/log.h"
#include "player/log_targets.h"

namespace nolu::player {
namespace {

// A function-local static is built on first use, and that first use is thread-safe. The lock
// covers starting SDL's audio, switching drivers, and opening and closing devices.
std::mutex& sdl_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Caller holds sdl_mutex.
bool audio_started() { return SDL_WasInit(SDL_INIT_AUDIO) != 0; }

bool start_audio_locked() {
  if (audio_started()) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
  log::warn(kAudioLogTarget, "SDL audio init failed ({}), using the dummy driver", SDL_GetError());
  return SDL_AudioInit("dummy") == 0;
}

// Caller holds sdl_mutex. True means the dummy driver is now up and another open is worth trying;
// false means it was already in use or did not start.
bool switch_to_dummy_locked() {
  const char* current = SDL_GetCurrentAudioDriver();
  if (current && std::string(current) == "dummy") return false;
  log::warn(kAudioLogTarget, "no audio device opens with driver {} ({}), using the dummy driver",
            current ? current : "none", SDL_GetError());
  SDL_AudioQuit();
  return SDL_AudioInit("dummy") == 0;
}

SDL_AudioFormat sdl_format_of(OutputSampleFormat format) {
  switch (format) {
    case OutputSampleFormat::I16: return AUDIO_S16SYS;
    case OutputSampleFormat::U16: return AUDIO_U16SYS;
    case OutputSampleFormat::F32: break;
  }
  return AUDIO_F32SYS;
}

struct CallbackContext {
  OutputCallback callback;
  OutputSampleFormat format;
};

// SDL gives the length in bytes, while the fill methods count samples over all channels. 1024
// stereo F32 frames arrive as 8192 bytes, so fill_f32 gets 2048.
void sdl_callback(void* userdata, Uint8* stream, int len) {
  auto& ctx = *static_cast<CallbackContext*>(userdata);
  const auto bytes = static_cast<std::size_t>(len);
  switch (ctx.format) {
    case OutputSampleFormat::F32: return ctx.callback.fill_f32(reinterpret_cast<float*>(stream), bytes / 4);
    case OutputSampleFormat::I16: return ctx.callback.fill_i16(reinterpret_cast<std::int16_t*>(stream), bytes / 2);
    case OutputSampleFormat::U16: return ctx.callback.fill_u16(reinterpret_cast<std::uint16_t*>(stream), bytes / 2);
  }
}

class SdlOutputStream : public OutputStream {
 public:
  SdlOutputStream(SDL_AudioDeviceID device, std::unique_ptr<CallbackContext> context)
      : device_(device), context_(std::move(context)) {}
  ~SdlOutputStream() override {
    // The callback never takes this mutex, so waiting for it to finish while holding the lock
    // cannot deadlock.
    std::lock_guard lock(sdl_mutex());
    SDL_CloseAudioDevice(device_);  // waits for a running callback, so context_ outlives it
  }
  Status play() override {
    SDL_PauseAudioDevice(device_, 0);
    return {};
  }
  Status pause() override {
    SDL_PauseAudioDevice(device_, 1);
    return {};
  }

 private:
  SDL_AudioDeviceID device_;
  std::unique_ptr<CallbackContext> context_;
};

// With no allowed changes SDL converts to the hardware's format itself, so the callback gets
// exactly the wanted format and `obtained` needs no look.
SDL_AudioDeviceID open_device(const SDL_AudioSpec& wanted) {
  SDL_AudioSpec obtained{};
  return SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
}

}  // namespace

Result<OutputSampleFormat> output_format_of(std::uint16_t sdl_format) {
  switch (sdl_format) {
    case AUDIO_F32SYS: return OutputSampleFormat::F32;
    case AUDIO_S16SYS: return OutputSampleFormat::I16;
    case AUDIO_U16SYS: return OutputSampleFormat::U16;
    default: break;
  }
  std::string name;
  // A 16-bit format of the foreign byte order ends here too and is named like the native one,
  // "I16".
  if (SDL_AUDIO_ISFLOAT(sdl_format)) name = "F" + std::to_string(SDL_AUDIO_BITSIZE(sdl_format));
  else name = std::string(SDL_AUDIO_ISSIGNED(sdl_format) ? "I" : "U") + std::to_string(SDL_AUDIO_BITSIZE(sdl_format));
  return err("Unsupported audio sample format: " + name);
}

Result<OutputConfig> default_output_device() {
  std::lock_guard lock(sdl_mutex());
  if (!start_audio_locked()) return err(std::string("Default audio output device not found"));
  SDL_AudioSpec device{};
  char* name = nullptr;
  if (SDL_GetDefaultAudioInfo(&name, &device, 0) != 0) return OutputConfig{};
  // SDL allocates the name for the caller; only the configuration is wanted.
  SDL_free(name);
  NOLU_ASSIGN_OR_RETURN(OutputSampleFormat format, output_format_of(device.format));
  if (device.channels == 0 || device.freq <= 0) return OutputConfig{};
  return OutputConfig{device.channels, static_cast<std::uint32_t>(device.freq), format};
}

Result<std::unique_ptr<OutputStream>> build_output_stream(const OutputConfig& config,
                                                          std::shared_ptr<PlaybackShared> shared) {
  // The context lives on the heap so that the address given to SDL as userdata stays the same when
  // ownership moves into the stream.
  auto context = std::make_unique<CallbackContext>(CallbackContext{OutputCallback(std::move(shared)), config.format});
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(config.sample_rate);
  wanted.format = sdl_format_of(config.format);
  wanted.channels = static_cast<Uint8>(config.channels);
  // Counted in frames per callback: 1024 at 48000 Hz is about 21 ms.
  wanted.samples = 1024;
  wanted.callback = sdl_callback;
  wanted.userdata = context.get();
  std::lock_guard lock(sdl_mutex());
  if (!start_audio_locked()) return err(std::string("Operation failed: ") + SDL_GetError());
  SDL_AudioDeviceID device = open_device(wanted);
  if (device == 0 && switch_to_dummy_locked()) device = open_device(wanted);
  if (device == 0) return err(std::string("Operation failed: ") + SDL_GetError());
  return std::unique_ptr<OutputStream>(std::make_unique<SdlOutputStream>(device, std::move(context)));
}

void on_audio_output_error(const std::string& error) {
  log::error(kAudioLogTarget, "Audio output stream error: {}", error);
}

}  // namespace nolu::player
