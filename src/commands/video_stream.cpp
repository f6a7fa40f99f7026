// The live stream commands: one fragmented-MP4 stream for the whole application, held in
// MseStreamState. Opens run one at a time; each stops the stream before it (its child is
// killed and its worker joined) before the new child starts, and a stream displaced at
// the store is stopped as well.
#include "base/log.h"
#include "commands/video_player_bodies.h"
#include "player/video_mse_stream.h"

namespace nolu::commands {
namespace {

using StreamPtr = std::shared_ptr<player::MseStream>;

std::mutex& stream_open_order() {
  static std::mutex order;
  return order;
}

player::MseStreamSinks stream_sinks(const host::AppHandlePtr& app, ChannelRef channel) {
  std::weak_ptr<host::AppHandle> weak = app;
  player::MseStreamSinks sinks;
  sinks.emit_event = [weak](std::string_view name, std::string payload) {
    if (auto alive = weak.lock()) alive->emit(name, std::move(payload));
  };
  sinks.send_chunk = [weak, id = channel.id](std::vector<std::uint8_t> bytes) -> Status {
    auto alive = weak.lock();
    if (!alive) return err(std::string("the application has ended"));
    return alive->send_channel(id, std::move(bytes));
  };
  return sinks;
}

Result<std::string> video_mse_stream_open(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(std::string path, call.args.path("path"));
  NOLU_ASSIGN_OR_RETURN(std::optional<double> start, call.args.optional<double>("startSeconds"));
  NOLU_ASSIGN_OR_RETURN(ChannelRef channel, call.args.channel("chunkChannel"));
  NOLU_ASSIGN_OR_RETURN(auto holder, take_holder<MseStreamState>(call.services.players, call.name()));
  if (!call.app->window("main")) return err(std::string("[MSE_STREAM] main window not found"));
  std::lock_guard order(stream_open_order());
  StreamPtr old;
  {
    std::lock_guard lock(holder->mutex);
    old = std::move(holder->value);
    if (old) old->stop();
  }
  old.reset();
  player::MseStreamRequest request{std::move(path), player::resolve_ffmpeg_executable(),
                                   player::mse_start_offset(start)};
  auto stream = std::make_shared<player::MseStream>(std::move(request), stream_sinks(call.app, channel));
  StreamPtr displaced;
  {
    std::lock_guard lock(holder->mutex);
    displaced = std::exchange(holder->value, std::move(stream));
    if (displaced) displaced->stop();
  }
  return null_answer();
}

Result<std::string> video_mse_stream_close(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto holder, take_holder<MseStreamState>(call.services.players, call.name()));
  std::lock_guard lock(holder->mutex);
  if (holder->value) {
    holder->value->stop();
    holder->value.reset();
  }
  return null_answer();
}

}  // namespace

void add_video_stream_bodies(CommandBodies& bodies) {
  bodies["video_mse_stream_open"] = video_mse_stream_open;
  bodies["video_mse_stream_close"] = video_mse_stream_close;
}

}  // namespace nolu::commands
