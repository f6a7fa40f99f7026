// The three player holders, registered as shared application state by the setup step
// (video, audio, live stream, in this order), each empty at start and kept until the
// process ends. The player commands lock one holder at a time.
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

namespace nolu::shell {

// The held value is kept through shared_ptr so that this header needs only the names.
template <class T>
struct PlayerHolder {
  std::mutex mutex;
  std::shared_ptr<T> value;  // empty: nothing open
};

struct VideoPlayerState : PlayerHolder<player::VideoPlayer> {};
struct AudioPlayerState : PlayerHolder<player::AudioPlayer> {};
struct MseStreamState : PlayerHolder<player::MseStream> {};

}  // namespace nolu::shell
