/*
 * Passes commands from the sending threads to the player thread and thins out runs of seeks before
 * they are carried out. One mutex covers the deque, the closed mark and a running count of queued
 * Stops, so stop_pending can answer without searching the deque. Once closed, the queue stays
 * empty, because send refuses everything.
 */
#include "player/player_command.h"

#include "base/log.h"
#include "player/log_targets.h"
#include "player/playback_shared.h"

namespace nolu::player {

Status CommandQueue::send(PlayerCommand command) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return err(std::string(kClosedChannelText));
    if (std::holds_alternative<Stop>(command)) ++stops_queued_;
    queue_.push_back(std::move(command));
  }
  ready_.notify_one();
  return {};
}

std::optional<PlayerCommand> CommandQueue::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  PlayerCommand command = std::move(queue_.front());
  queue_.pop_front();
  if (std::holds_alternative<Stop>(command)) --stops_queued_;
  return command;
}

std::optional<PlayerCommand> CommandQueue::receive_for(std::chrono::milliseconds timeout, clock::SteadyClock& clock) {
  {
    std::unique_lock lock(mutex_);
    if (!clock.wait_for(ready_, lock, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
  }
  // The lock is free between the wait and this call, so the result relies on there being one
  // receiver: a second one could take the command first.
  return try_receive();
}

void CommandQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  stops_queued_ = 0;
}

bool CommandQueue::stop_pending() const {
  std::lock_guard lock(mutex_);
  return stops_queued_ > 0;
}

std::vector<PlayerCommand> compact_seek_commands(std::vector<PlayerCommand> batch) {
  if (batch.size() < 2) return batch;
  std::vector<PlayerCommand> out;
  std::size_t seeks_in = 0;
  std::size_t seeks_out = 0;
  for (auto& command : batch) {
    const bool is_seek = std::holds_alternative<Seek>(command);
    seeks_in += is_seek;
    // Only neighbours merge: Seek 10, Seek 20, Play, Seek 30 becomes Seek 20, Play, Seek 30.
    if (is_seek && !out.empty() && std::holds_alternative<Seek>(out.back())) {
      out.back() = command;
      continue;
    }
    seeks_out += is_seek;
    out.push_back(std::move(command));
  }
  if (seeks_in > 1 && seeks_out < seeks_in)
    log::info(kAudioLogTarget, "[audio][cmd] compact seek commands: in={} out={}", seeks_in, seeks_out);
  return out;
}

}  // namespace nolu::player
