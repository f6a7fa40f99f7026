// One native audio player: the handle its owner keeps and the player thread behind it.
//
// The thread owns every FFmpeg object, the ring's producer side and the output stream; the
// handle reaches it only through the command queue and two cells (volume, position). The
// handle keeps the duration probed at creation.
//
// Threads: the handle's members may be called from any thread; the owner serialises them
// (the audio holder's mutex). Destroying the handle sends Stop and joins the thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "base/steady_clock.h"
#include "player/audio_output.h"
#include "player/playback_shared.h"
#include "player/player_command.h"

namespace nolu::player {

inline constexpr const char* kPlayerStateEvent = "player-state-update";

// What a video player needs of its audio track.
class AudioTrackControl {
 public:
  virtual ~AudioTrackControl() = default;
  virtual Status send(PlayerCommand command) = 0;
  virtual double position() const = 0;
  virtual float volume() const = 0;
  virtual void set_volume(float volume) = 0;
};

class AudioPlayer : public AudioTrackControl {
 public:
  AudioPlayer(CommandQueuePtr commands, VolumeCell volume, PositionCell position, std::thread thread, double duration);
  ~AudioPlayer() override;
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Fails with "Operation failed: sending on a closed channel" once the thread has ended.
  Status send(PlayerCommand command) override;
  double position() const override { return position_->load(); }
  float volume() const override { return volume_->load(); }
  // Clamped to 0 … 1.5; a value that is not a number is stored unchanged.
  void set_volume(float volume) override { volume_->store(clamp_volume(volume)); }
  double duration() const { return duration_; }

 private:
  CommandQueuePtr commands_;
  VolumeCell volume_;
  PositionCell position_;
  std::thread thread_;
  double duration_;
};

struct AudioPlayerOptions {
  std::string path;
  bool events_enabled = false;
  // Sends one player-state-update payload (JSON text) to the page; absent: no sends.
  // Called on the player thread; a failed send is the sink's business.
  std::function<void(std::string payload)> emitter;
  std::optional<std::string> instance_id;
  // The thread's waits and intervals run on this clock (absent: the system's).
  clock::SteadyClockPtr clock{};
  AudioDevice device{};
};

// Probes the duration (its error text is returned unchanged) and starts the player thread.
// The thread's own start-up failures are only logged: the handle stays valid.
Result<std::unique_ptr<AudioPlayer>> spawn_audio_player(AudioPlayerOptions options);

}  // namespace nolu::player
