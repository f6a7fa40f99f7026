// The native video player: a decode thread that reads one file's video stream, paces its
// pictures against a clock and publishes them as RGBA (over a frame channel, or as
// "video-frame" events), reports its state every 120 ms and announces the end of the file.
// Sound comes from an audio track (an AudioPlayer on the same file, made only when the
// file has an audio stream) whose position is the clock; without one the pictures follow
// the wall clock.
//
// Threads: the handle's members may be called from any thread; its owner serialises them
// (the video holder's mutex). The status and position cells are each behind their own
// mutex. The decode thread owns the decoder. Destroying the handle closes the session:
// Stop to the thread and to the track, then a join.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/steady_clock.h"
#include "player/audio_player.h"
#include "player/player_command.h"
#include "player/video_frame_size.h"

namespace nolu::player {

inline constexpr const char* kVideoFrameEvent = "video-frame";
inline constexpr const char* kVideoCompleteEvent = "video-complete";
inline constexpr const char* kVideoErrorEvent = "video-error";

enum class VideoPlaybackStatus { Stopped, Playing, Paused };
// "stopped", "playing", "paused".
std::string_view video_status_text(VideoPlaybackStatus status);

template <class T>
class LockedCell {
 public:
  explicit LockedCell(T value) : value_(value) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }

 private:
  mutable std::mutex mutex_;  // guards value_
  T value_;
};

using StatusCellPtr = std::shared_ptr<LockedCell<VideoPlaybackStatus>>;
using VideoPositionPtr = std::shared_ptr<LockedCell<double>>;

struct VideoPlayerOptions {
  std::string path;
  // Sends one event (name, JSON payload text) to the page; called on the decode thread.
  // A lost event is the sink's business.
  std::function<void(std::string_view name, std::string payload)> emit_event;
  // The preview box; a box with a 0 side is ignored.
  std::optional<FrameSize> preview;
  // Sends one picture (width × height × 4 bytes, RGBA) to the frame channel; absent:
  // pictures go as "video-frame" events. A failed send is ignored.
  std::function<Status(std::vector<std::uint8_t>)> send_frame;
  // Makes the audio track for a file with an audio stream (tests replace it); absent:
  // an AudioPlayer without events on the same path. A failure leaves the player without
  // a track.
  std::function<Result<std::shared_ptr<AudioTrackControl>>(const std::string& path)> make_track;
  // Pacing, intervals and waits run on this clock (absent: the system's); the default
  // audio track shares it.
  clock::SteadyClockPtr clock{};
};

class VideoPlayer {
 public:
  VideoPlayer(CommandQueuePtr commands, StatusCellPtr status, VideoPositionPtr position, double duration,
              std::thread thread, std::shared_ptr<AudioTrackControl> track, FrameSize frame_size);
  ~VideoPlayer();
  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;

  // Play / Pause to the thread and the track (failures ignored), then the status.
  void send_play();
  void send_pause();
  // Seek to the thread; when that was delivered, the same unclamped Seek to the track.
  // Fails with "Failed to send seek command: sending on a closed channel" once the
  // thread has ended.
  Status send_seek(double seconds);
  // Stop to the thread and the track, status stopped, join the thread, drop the track.
  void close_session();

  double position() const { return position_->get(); }
  void set_position(double seconds) { position_->set(seconds); }
  VideoPlaybackStatus status() const { return status_->get(); }
  void set_status(VideoPlaybackStatus status) { status_->set(status); }
  double duration() const { return duration_; }
  FrameSize frame_size() const { return frame_size_; }
  AudioTrackControl* audio_track() const { return track_.get(); }

 private:
  CommandQueuePtr commands_;
  StatusCellPtr status_;
  VideoPositionPtr position_;
  double duration_;
  std::thread thread_;
  std::shared_ptr<AudioTrackControl> track_;
  FrameSize frame_size_;
};

// Fails with "FFmpeg init failed: " + e or "Failed to create decoder: " + e.
Result<std::unique_ptr<VideoPlayer>> create_video_player(VideoPlayerOptions options);

}  // namespace nolu::player
