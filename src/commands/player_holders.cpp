#include "commands/player_holders.h"

#include <utility>

#include "player/audio_player.h"
#include "player/video_mse_stream.h"
#include "player/video_player.h"

namespace nolu::commands {
namespace {

// The held value leaves the holder under its lock; the caller drops it after the lock is
// released, so a player that waits for its thread never does so while holding the lock.
template <class Holder>
auto take_held_value(const std::shared_ptr<Holder>& holder) {
  decltype(holder->value) held;
  if (!holder) return held;
  std::lock_guard lock(holder->mutex);
  held = std::move(holder->value);
  return held;
}

}  // namespace

PlayerHolders PlayerHolders::make() {
  return {std::make_shared<VideoPlayerState>(), std::make_shared<AudioPlayerState>(),
          std::make_shared<MseStreamState>()};
}

void PlayerHolders::drop_held() const {
  take_held_value(video).reset();
  take_held_value(audio).reset();
  take_held_value(stream).reset();
}

}  // namespace nolu::commands
