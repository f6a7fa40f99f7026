// The requests that drive a player thread and the unbounded first-in-first-out queue that
// carries them.
//
// Threads: any number of threads may send; one thread (the player) receives. Closing the
// receiver makes every later send fail with "sending on a closed channel".
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/steady_clock.h"

namespace nolu::player {

struct Play {
  bool operator==(const Play&) const = default;
};
struct Pause {
  bool operator==(const Pause&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
struct Seek {
  double target = 0;
  bool operator==(const Seek&) const = default;
};
struct OutputError {
  std::string text;
  bool operator==(const OutputError&) const = default;
};
using PlayerCommand = std::variant<Play, Pause, Stop, Seek, OutputError>;

inline constexpr const char* kClosedChannelText = "sending on a closed channel";

class CommandQueue {
 public:
  // Fails with kClosedChannelText once the receiver is closed.
  Status send(PlayerCommand command);
  std::optional<PlayerCommand> try_receive();
  // Waits up to `timeout` on `clock`; nullopt on time-out.
  std::optional<PlayerCommand> receive_for(std::chrono::milliseconds timeout, clock::SteadyClock& clock);
  // The receiver is gone: the player thread ended.
  void close();
  // A Stop was sent and not yet received (lets long waits on the player side give way).
  bool stop_pending() const;

 private:
  // mutex_ guards queue_, closed_ and stops_queued_; ready_ is notified when a command
  // arrives or the queue closes.
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<PlayerCommand> queue_;
  bool closed_ = false;
  int stops_queued_ = 0;
};

using CommandQueuePtr = std::shared_ptr<CommandQueue>;

// Each run of consecutive Seek commands becomes one Seek to the run's last target.
std::vector<PlayerCommand> compact_seek_commands(std::vector<PlayerCommand> batch);

}  // namespace nolu::player
