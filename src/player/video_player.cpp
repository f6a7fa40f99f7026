/*
 * Builds a video player out of a decoder, an optional audio track and a decode thread, and steers
 * it by commands. create_video_player opens the decoder, makes the shared cells and the command
 * queue, then starts the thread with its own references to them. The handle keeps the other
 * references, so a command reaches the thread through the queue, while status and position are
 * exchanged through the cells. Closing sends Stop before it joins, since the thread has to be told
 * to end.
 */
#include "player/video_player.h"

#include "base/log.h"
#include "ipc/json.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "player/log_targets.h"
#include "player/video_decode_thread.h"

namespace nolu::player {
namespace {

Result<std::shared_ptr<AudioTrackControl>> make_audio_player_track(const std::string& path,
                                                                   clock::SteadyClockPtr clock) {
  AudioPlayerOptions track_options;
  track_options.path = path;
  track_options.clock = std::move(clock);
  auto spawned = spawn_audio_player(std::move(track_options));
  if (!spawned) return err(spawned.error());
  return std::shared_ptr<AudioTrackControl>(std::move(*spawned));
}

}  // namespace

std::string_view video_status_text(VideoPlaybackStatus status) {
  switch (status) {
    case VideoPlaybackStatus::Playing: return "playing";
    case VideoPlaybackStatus::Paused: return "paused";
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumeration.
    case VideoPlaybackStatus::Stopped: break;
  }
  return "stopped";
}

// Takes over a thread that is already running; the queue and cells passed in must be the ones that
// thread was given, or commands and state would not reach it.
VideoPlayer::VideoPlayer(CommandQueuePtr commands, StatusCellPtr status, VideoPositionPtr position, double duration,
                         std::thread thread, std::shared_ptr<AudioTrackControl> track, FrameSize frame_size)
    : commands_(std::move(commands)),
      status_(std::move(status)),
      position_(std::move(position)),
      duration_(duration),
      thread_(std::move(thread)),
      track_(std::move(track)),
      frame_size_(frame_size) {}

VideoPlayer::~VideoPlayer() { close_session(); }

void VideoPlayer::send_play() {
  (void)commands_->send(Play{});
  if (track_) (void)track_->send(Play{});
  // Set here without waiting for the thread, so status() answers "playing" as soon as this
  // returns.
  status_->set(VideoPlaybackStatus::Playing);
}

void VideoPlayer::send_pause() {
  (void)commands_->send(Pause{});
  if (track_) (void)track_->send(Pause{});
  status_->set(VideoPlaybackStatus::Paused);
}

Status VideoPlayer::send_seek(double seconds) {
  // The thread is asked first: if its queue refuses the command, the track is left alone and the
  // sound does not jump without the picture.
  if (auto sent = commands_->send(Seek{seconds}); !sent) return err("Failed to send seek command: " + sent.error());
  if (track_) (void)track_->send(Seek{seconds});
  return {};
}

// Can run more than once, as when the destructor follows an explicit close: the thread is then no
// longer joinable and track_ is empty, so only the Stop command and the status are repeated.
void VideoPlayer::close_session() {
  (void)commands_->send(Stop{});
  if (track_) (void)track_->send(Stop{});
  status_->set(VideoPlaybackStatus::Stopped);
  if (thread_.joinable()) thread_.join();
  track_.reset();
}

Result<std::unique_ptr<VideoPlayer>> create_video_player(VideoPlayerOptions options) {
  // Has to succeed before the decoder is opened, which depends on FFmpeg.
  if (auto init = media::ffmpeg_init_once(); !init) return err("FFmpeg init failed: " + init.error());
  auto decoder = VideoDecoder::open(options.path, options.preview);
  if (!decoder) return err("Failed to create decoder: " + decoder.error());
  const double duration = (*decoder)->duration_seconds();
  log::debug(kVideoLogTarget, "Video duration (init): {}s", ipc::format_f64(duration));
  auto status = std::make_shared<LockedCell<VideoPlaybackStatus>>(VideoPlaybackStatus::Stopped);
  auto position = std::make_shared<LockedCell<double>>(0.0);
  auto commands = std::make_shared<CommandQueue>();
  // Settled once, so the decode thread and the default audio track measure time on the same clock.
  clock::SteadyClockPtr clock = options.clock ? std::move(options.clock) : clock::system_steady_clock();

  // A file without sound plays on the wall clock: a track that could never play would
  // stop the clock.
  std::shared_ptr<AudioTrackControl> track;
  if ((*decoder)->has_audio_stream()) {
    auto made = options.make_track ? options.make_track(options.path) : make_audio_player_track(options.path, clock);
    if (made) track = std::move(*made);
  }
  // Read before the decoder is moved into the context below; after that it belongs to the thread.
  const FrameSize frame_size = (*decoder)->output_size();
  // The queue, cells, track and clock are copied as shared pointers because the handle or the
  // audio track uses them too; the decoder and the callbacks are moved, so only the thread has
  // them.
  VideoThreadContext context{
      std::move(options.emit_event), commands, std::move(*decoder), options.path, status, position, track,
      std::move(options.send_frame), duration, options.preview,     clock};
  std::thread thread(run_video_decode_thread, std::move(context));
  return std::make_unique<VideoPlayer>(std::move(commands), std::move(status), std::move(position), duration,
                                       std::move(thread), std::move(track), frame_size);
}

}  // namespace nolu::player
