// The audio player commands: one native audio player for the whole application, held in
// AudioPlayerState. Every body holds the holder's mutex for its whole work on it,
// including the join of a player it drops.
#include <atomic>
#include <cmath>

#include "base/log.h"
#include "base/log_escape.h"
#include "base/runtime.h"
#include "commands/bodies.h"
#include "commands/log_targets.h"
#include "ipc/json.h"
#include "player/audio_player.h"
#include "queue/task_event_emitter.h"

namespace nolu::commands {
namespace {

// Opens, drives and drops the one held audio player, answering each command with JSON text. An
// open takes a sequence number, stops the old player, builds the new one with the lock released,
// and stores it only if no later open has begun. Play, pause and seek share one sending helper,
// while stop, volume and the two readings lock the holder themselves. Without a held player they
// fail with this text, except stop, which succeeds.
constexpr const char* kNoPlayerText = "[PLAYER] 音频播放器未初始化";

// Counts audio_player_open calls; the newest call's player is the one kept.
std::atomic<std::uint64_t> player_sequence{0};

using PlayerPtr = std::shared_ptr<player::AudioPlayer>;

std::string flag(bool b) { return b ? "true" : "false"; }

// JSON has no NaN or infinity, so such a value is answered as null.
std::string f64_answer(double value) { return std::isfinite(value) ? ipc::format_f64(value) : "null"; }

// Sends Stop first (its failure ignored); the player's release sends Stop again and joins.
void stop_and_drop(PlayerPtr& held) {
  (void)held->send(player::Stop{});
  // `held` is the holder's own pointer, so this empties the holder; callers must already have its
  // mutex.
  held.reset();
}

Result<std::string> audio_player_open(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(std::string path, call.args.path("path"));
  NOLU_ASSIGN_OR_RETURN(auto holder, take_holder<AudioPlayerState>(call.services.players, call.name()));
  // fetch_add gives the old count, so the first open gets 1. The number is taken before anything
  // slow, so an earlier open that is still creating its player finds itself outdated.
  const std::uint64_t seq = player_sequence.fetch_add(1) + 1;
  log::info(kCommandsLogTarget, "audio_player_open called: seq={} path={}", seq, log::escaped(path));
  {
    // This block ends before the new player is created, so other commands can take the lock
    // meanwhile and find no player instead of waiting.
    std::lock_guard lock(holder->mutex);
    if (holder->value) {
      log::warn(kCommandsLogTarget, "audio_player_open replacing existing player (issuing Stop): seq={}", seq);
      stop_and_drop(holder->value);
    } else {
      log::info(kCommandsLogTarget, "audio_player_open no existing player: seq={}", seq);
    }
  }
  // Used here only for its null check. The old player is already dropped, so a failure does not
  // bring it back.
  auto emitter = queue::make_task_event_emitter(call.app, "audio-player", "play", "audio");
  if (!emitter) return err(std::string("[PLAYER] 未找到主窗口"));
  const std::string instance_id = "audio-player-" + std::to_string(seq);
  // The player is held by the application's services, which the shell keeps as long as the
  // application, so its sender must not keep the application alive: a weak reference
  // breaks that cycle.
  std::weak_ptr<host::AppHandle> app = call.app;
  // The fields are filled by position, so their order must match the struct. The id is copied,
  // because the answer below needs it again.
  player::AudioPlayerOptions options{path, true,
                                     [app](std::string payload) {
                                       // Once the application is gone the lock yields null and the
                                       // event is dropped.
                                       if (auto alive = app.lock())
                                         alive->emit(player::kPlayerStateEvent, std::move(payload));
                                     },
                                     instance_id};
  // The lambda borrows `options` from this frame and moves it away, so nothing below may use it. A
  // failure returns here, before the holder is touched again.
  NOLU_ASSIGN_OR_RETURN(PlayerPtr created,
                        rt::run_blocking_command<PlayerPtr>(call.name(), [&options]() -> Result<PlayerPtr> {
                          auto spawned = player::spawn_audio_player(std::move(options));
                          if (!spawned) return err("[PLAYER] 打开音频文件失败: " + spawned.error());
                          return PlayerPtr(std::move(*spawned));
                        }));
  // Other opens may have run since the first block. If open 2 takes its number while open 1 is
  // still creating, open 1 reads 2 here, not 1, and drops its own player.
  std::lock_guard lock(holder->mutex);
  // Compared and stored under the lock, so an older open can never replace a newer player.
  const std::uint64_t latest = player_sequence.load();
  if (latest == seq) {
    if (holder->value) stop_and_drop(holder->value);
    holder->value = std::move(created);
    log::info(kCommandsLogTarget, "audio_player_open success: seq={} player initialized", seq);
  } else {
    log::warn(kCommandsLogTarget, "audio_player_open stale result dropped: seq={} latest_seq={}", seq, latest);
    created.reset();
  }
  // Written as a JSON string, such as "audio-player-3" in quotes. An outdated open reaches this
  // line too and answers its own id.
  return ipc::write_json(ipc::Json(instance_id));
}

// Sends one command to the held player; `failure_prefix` precedes a send error.
Result<std::string> send_to_player(CommandCall& call, player::PlayerCommand command, const std::string& called,
                                   const char* failure_prefix) {
  NOLU_ASSIGN_OR_RETURN(auto holder, take_holder<AudioPlayerState>(call.services.players, call.name()));
  // Held across both the check and the send, so a stop or an open cannot drop the player between
  // them.
  std::lock_guard lock(holder->mutex);
  // Logged before the check, so a refused command still leaves a line with initialized=false.
  // `called` must bring its own trailing space.
  log::info(kCommandsLogTarget, "{}initialized={}", called, flag(holder->value != nullptr));
  if (!holder->value) return err(std::string(kNoPlayerText));
  if (auto sent = holder->value->send(std::move(command)); !sent) return err(failure_prefix + sent.error());
  return null_answer();
}

// Success means the command was sent to the player; a send error comes back behind the prefix.
Result<std::string> audio_player_play(CommandCall& call) {
  return send_to_player(call, player::Play{}, "audio_player_play called: ", "[PLAYER] 播放失败: ");
}

Result<std::string> audio_player_pause(CommandCall& call) {
  return send_to_player(call, player::Pause{}, "audio_player_pause called: ", "[PLAYER] 暂停失败: ");
}

Result<std::string> audio_player_seek(CommandCall& call) {
  // Read first, so a missing position is refused before the holder is looked up.
  NOLU_ASSIGN_OR_RETURN(double position, call.args.required<double>("position"));
  return send_to_player(call, player::Seek{position},
                        "audio_player_seek called: position=" + ipc::format_f64(position) + " ", "[PLAYER] 跳转失败: ");
}

Result<std::string> audio_player_stop(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto holder, take_holder<AudioPlayerState>(call.services.players, call.name()));
  std::lock_guard lock(holder->mutex);
  log::info(kCommandsLogTarget, "audio_player_stop called: initialized={}", flag(holder->value != nullptr));
  // Stopping with nothing open counts as success, so a repeated stop does no harm.
  if (!holder->value) {
    log::info(kCommandsLogTarget, "audio_player_stop ignored: player not initialized (idempotent)");
    return null_answer();
  }
  (void)holder->value->send(player::Stop{});
  log::info(kCommandsLogTarget, "audio_player_stop success: player dropped");
  // Releases the player while the lock is still held, so the next command waits until its thread
  // has been joined.
  holder->value.reset();
  return null_answer();
}

Result<std::string> audio_player_set_volume(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(float volume, call.args.required<float>("volume"));
  NOLU_ASSIGN_OR_RETURN(auto holder, take_holder<AudioPlayerState>(call.services.players, call.name()));
  std::lock_guard lock(holder->mutex);
  if (!holder->value) return err(std::string(kNoPlayerText));
  // Set directly on the player, not sent as a command, so there is no send error to answer.
  holder->value->set_volume(volume);
  return null_answer();
}

Result<std::string> audio_player_get_position(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto holder, take_holder<AudioPlayerState>(call.services.players, call.name()));
  std::lock_guard lock(holder->mutex);
  log::debug(kCommandsLogTarget, "audio_player_get_position called: initialized={}", flag(holder->value != nullptr));
  if (!holder->value) return err(std::string(kNoPlayerText));
  // Read under the lock, so the player cannot be dropped during the call.
  return f64_answer(holder->value->position());
}

Result<std::string> audio_player_get_duration(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto holder, take_holder<AudioPlayerState>(call.services.players, call.name()));
  std::lock_guard lock(holder->mutex);
  log::debug(kCommandsLogTarget, "audio_player_get_duration called: initialized={}", flag(holder->value != nullptr));
  if (!holder->value) {
    log::warn(kCommandsLogTarget, "audio_player_get_duration: 音频播放器未初始化");
    return err(std::string(kNoPlayerText));
  }
  // Read once, so the log and the answer show the same value; only the answer turns a non-finite
  // one into null.
  const double duration = holder->value->duration();
  log::info(kCommandsLogTarget, "audio_player_get_duration 返回: {} 秒", ipc::format_f64(duration));
  return f64_answer(duration);
}

}  // namespace

// The bodies are local to this file, so this table is how callers reach them, by command name.
void add_player_bodies(CommandBodies& bodies) {
  bodies["audio_player_open"] = audio_player_open;
  bodies["audio_player_play"] = audio_player_play;
  bodies["audio_player_pause"] = audio_player_pause;
  bodies["audio_player_seek"] = audio_player_seek;
  bodies["audio_player_stop"] = audio_player_stop;
  bodies["audio_player_set_volume"] = audio_player_set_volume;
  bodies["audio_player_get_position"] = audio_player_get_position;
  bodies["audio_player_get_duration"] = audio_player_get_duration;
}

}  // namespace nolu::commands
