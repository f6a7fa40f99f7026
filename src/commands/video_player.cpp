// The video player commands: one native video player for the whole application, held in
// VideoPlayerState. Every body but the open holds the holder's mutex for its whole work,
// including the join of a player it closes; the open holds it only to close the old
// player and to store the new one, never while the new one is created.
#include <cmath>

#include "base/log.h"
#include "base/runtime.h"
#include "commands/log_targets.h"
#include "commands/video_player_bodies.h"
#include "ipc/command_records.h"
#include "ipc/json.h"
#include "player/video_player.h"

namespace nolu::commands {
namespace {

constexpr const char* kNoVideoPlayerText = "[PLAYER] 播放器未初始化";
constexpr const char* kNoWindowText = "[PLAYER] 未找到主窗口";

using VideoPlayerPtr = std::shared_ptr<player::VideoPlayer>;

std::string video_f64_answer(double value) { return std::isfinite(value) ? ipc::format_f64(value) : "null"; }

// Opens run one at a time, so a slower open can never store its player over a newer one.
std::mutex& video_open_order() {
  static std::mutex order;
  return order;
}

// The player's event sender and frame sink. The player is held by the application's
// services, which the shell keeps as long as the application, so they keep only a weak
// reference to it.
player::VideoPlayerOptions player_options(const host::AppHandlePtr& app, std::string path,
                                          std::optional<ipc::PreviewSize> preview, std::optional<ChannelRef> channel) {
  std::weak_ptr<host::AppHandle> weak = app;
  player::VideoPlayerOptions options;
  options.path = std::move(path);
  options.emit_event = [weak](std::string_view name, std::string payload) {
    if (auto alive = weak.lock()) alive->emit(name, std::move(payload));
  };
  if (preview) options.preview = player::FrameSize{preview->width, preview->height};
  if (channel)
    options.send_frame = [weak, id = channel->id](std::vector<std::uint8_t> bytes) -> Status {
      auto alive = weak.lock();
      if (!alive) return err(std::string("the application has ended"));
      return alive->send_channel(id, std::move(bytes));
    };
  return options;
}

Result<std::string> video_player_open(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(std::string path, call.args.path("path"));
  NOLU_ASSIGN_OR_RETURN(auto preview, call.args.optional<ipc::PreviewSize>("preview"));
  NOLU_ASSIGN_OR_RETURN(auto channel, call.args.optional_channel("frameChannel"));
  NOLU_ASSIGN_OR_RETURN(auto holder, take_holder<VideoPlayerState>(call.services.players, call.name()));
  if (!call.app->window("main")) return err(std::string(kNoWindowText));
  std::lock_guard order(video_open_order());
  {
    std::lock_guard lock(holder->mutex);
    holder->value.reset();  // closes the old player and waits for its thread
  }
  auto options = player_options(call.app, std::move(path), preview, channel);
  NOLU_ASSIGN_OR_RETURN(VideoPlayerPtr created,
                        rt::run_blocking_command<VideoPlayerPtr>(call.name(), [&options]() -> Result<VideoPlayerPtr> {
                          auto made = player::create_video_player(std::move(options));
                          if (!made) return err("[PLAYER] 打开视频文件失败: " + made.error());
                          return VideoPlayerPtr(std::move(*made));
                        }));
  std::lock_guard lock(holder->mutex);
  holder->value = std::move(created);
  return null_answer();
}

// Runs `act` on the held player under the holder's lock.
template <class Act>
Result<std::string> with_player(CommandCall& call, Act act) {
  NOLU_ASSIGN_OR_RETURN(auto holder, take_holder<VideoPlayerState>(call.services.players, call.name()));
  std::lock_guard lock(holder->mutex);
  if (!holder->value) return err(std::string(kNoVideoPlayerText));
  return act(holder->value);
}

Result<std::string> video_player_play(CommandCall& call) {
  return with_player(call, [](VideoPlayerPtr& p) -> Result<std::string> {
    p->send_play();
    return null_answer();
  });
}

Result<std::string> video_player_pause(CommandCall& call) {
  return with_player(call, [](VideoPlayerPtr& p) -> Result<std::string> {
    p->send_pause();
    return null_answer();
  });
}

Result<std::string> video_player_seek(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(double position, call.args.required<double>("position"));
  return with_player(call, [position](VideoPlayerPtr& p) -> Result<std::string> {
    if (auto sent = p->send_seek(position); !sent) return err("[PLAYER] " + sent.error());
    return null_answer();
  });
}

Result<std::string> video_player_set_volume(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(float volume, call.args.required<float>("volume"));
  return with_player(call, [volume](VideoPlayerPtr& p) -> Result<std::string> {
    log::info(kCommandsLogTarget, "设置音量: {}", ipc::format_f32(volume));
    if (auto* track = p->audio_track()) track->set_volume(volume);
    return null_answer();
  });
}

Result<std::string> video_player_get_position(CommandCall& call) {
  return with_player(call, [](VideoPlayerPtr& p) -> Result<std::string> { return video_f64_answer(p->position()); });
}

Result<std::string> video_player_get_duration(CommandCall& call) {
  return with_player(call, [](VideoPlayerPtr& p) -> Result<std::string> { return video_f64_answer(p->duration()); });
}

Result<std::string> video_player_get_size(CommandCall& call) {
  return with_player(call, [](VideoPlayerPtr& p) -> Result<std::string> {
    const auto size = p->frame_size();
    return ipc::write_json(ipc::Json::array({size.width, size.height}));
  });
}

Result<std::string> video_player_close(CommandCall& call) {
  return with_player(call, [](VideoPlayerPtr& p) -> Result<std::string> {
    p.reset();  // closes the session and joins its thread
    return null_answer();
  });
}

}  // namespace

void add_video_player_bodies(CommandBodies& bodies) {
  bodies["video_player_open"] = video_player_open;
  bodies["video_player_play"] = video_player_play;
  bodies["video_player_pause"] = video_player_pause;
  bodies["video_player_seek"] = video_player_seek;
  bodies["video_player_set_volume"] = video_player_set_volume;
  bodies["video_player_get_position"] = video_player_get_position;
  bodies["video_player_get_duration"] = video_player_get_duration;
  bodies["video_player_get_size"] = video_player_get_size;
  bodies["video_player_close"] = video_player_close;
}

}  // namespace nolu::commands
