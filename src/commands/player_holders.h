// The three player holders of one application (video, audio, live stream), each empty at
// start and kept as long as the application's services. The player commands lock one
// holder at a time.
//
// The held types belong to the playback code; here they are only named. Dropping a held
// value is that type's business: a video player closes (stop request, then waits for its
// decode thread), an audio player stops (Stop, then waits for its thread), and a live
// stream stops (its child killed, its worker joined).
#pragma once

#include <memory>
#include <mutex>

namespace nolu::player {
class VideoPlayer;
class AudioPlayer;
struct MseStream;
}  // namespace nolu::player

namespace nolu::commands {

// The held value is kept through shared_ptr so that this header needs only the names.
template <class T>
struct PlayerHolder {
  std::mutex mutex;          // guards `value` (who holds it may open or close the player)
  std::shared_ptr<T> value;  // empty: nothing open
};

struct VideoPlayerState : PlayerHolder<player::VideoPlayer> {};
struct AudioPlayerState : PlayerHolder<player::AudioPlayer> {};
struct MseStreamState : PlayerHolder<player::MseStream> {};

// Copies share the holders. A holder left null was never made: the commands that need it
// answer that their state is not managed.
struct PlayerHolders {
  std::shared_ptr<VideoPlayerState> video;
  std::shared_ptr<AudioPlayerState> audio;
  std::shared_ptr<MseStreamState> stream;

  // The three holders, made empty.
  static PlayerHolders make();

  // Takes every held player out under its holder's lock and drops it outside, where it
  // stops. The holders stay, empty.
  void drop_held() const;

  template <class Holder>
  const std::shared_ptr<Holder>& of() const;
};

template <>
inline const std::shared_ptr<VideoPlayerState>& PlayerHolders::of<VideoPlayerState>() const {
  return video;
}
template <>
inline const std::shared_ptr<AudioPlayerState>& PlayerHolders::of<AudioPlayerState>() const {
  return audio;
}
template <>
inline const std::shared_ptr<MseStreamState>& PlayerHolders::of<MseStreamState>() const {
  return stream;
}

}  // namespace nolu::commands
