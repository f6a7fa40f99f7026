// The player thread: start-up, the command and fill cycles, and the state events.
#include "player/log_targets.h"
#include "player/player_thread.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "base/log.h"
#include "ipc/record.h"
#include "ipc/result_records.h"
#include "media/sound/audio_duration.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_io.h"
#include "player/open_audio.h"

namespace nolu::player {
namespace {

// Together with kPacketsPerFill this bounds one cycle: a flood of commands can't hold off filling,
// and a fill can't hold off commands for more than four packets.
constexpr std::size_t kBatchLimit = 8;
constexpr int kPacketsPerFill = 4;
constexpr auto kPositionInterval = std::chrono::milliseconds(33);
constexpr auto kPlayingEventInterval = std::chrono::milliseconds(120);
constexpr auto kPausedEventInterval = std::chrono::milliseconds(150);

std::string flag(bool b) { return b ? "true" : "false"; }

// "Stop" is the fallback, so Seek and OutputError must be handled before this is called, as
// handle_player_command does.
const char* command_name(const PlayerCommand& command) {
  if (std::holds_alternative<Play>(command)) return "Play";
  if (std::holds_alternative<Pause>(command)) return "Pause";
  return "Stop";
}

}  // namespace

// Dividing by 8 and then by 125 divides by 1000: 48000 Hz, 2 channels and 180 ms give 17,280,000,
// then 2,160,000, then 17,280 samples.
std::uint64_t discard_samples_for(std::uint32_t sample_rate, std::uint64_t channels, std::uint64_t ms) {
  return ((std::uint64_t{sample_rate} * channels * ms) / 8) / 125;
}

// At 48000 Hz stereo this is 144,000 samples, below the two seconds (192,000) that the ring holds,
// so the threshold can be reached.
std::uint64_t fill_threshold(std::uint32_t sample_rate, std::uint64_t channels) {
  return (std::uint64_t{sample_rate} * channels * 3) / 2;
}

// The limits are 2^63 as a double. They are tested before the cast because converting an
// out-of-range double to an integer is undefined. 1.5 s gives 1,500,000.
std::int64_t seek_timestamp(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double us = seconds * 1e6;
  if (us >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (us <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(us);
}

double limit_position(double position, double duration) {
  if (std::isnan(position)) position = duration;
  return std::max(std::min(position, duration), 0.0);
}

// An exception leaving a thread's function would end the process, so everything is caught here.
// The queue is closed on each way out, which makes later sends fail instead of piling up unread.
void PlayerThread::run() {
  try {
    if (auto started = start_up(); !started) {
      log::error(kAudioLogTarget, "{}", started.error());
    } else {
      run_cycles();
    }
  } catch (...) {
    log::error(kAudioLogTarget, "audio player thread failed: {}", "unexpected exception");
  }
  ctx_.commands->close();
}

// The order follows the dependencies: the decoder comes from the opened input, the resampler needs
// both decoder and device format, and the output needs the shared state it will drain. The first
// failure returns at once, and run logs it.
Status PlayerThread::start_up() {
  NOLU_ASSIGN_OR_RETURN(OpenedAudio opened, open_audio_input(ctx_.path, ctx_.commands));
  input_ = std::move(opened.input);
  duration_ = opened.duration;
  NOLU_ASSIGN_OR_RETURN(AudioStreamSetup setup, open_best_audio_stream(input_.get()));
  stream_index_ = setup.stream_index;
  time_base_ = setup.time_base;
  st_.decoder = std::move(setup.decoder);
  NOLU_ASSIGN_OR_RETURN(device_, ctx_.device.configuration());
  NOLU_ASSIGN_OR_RETURN(st_.resampler, create_player_resampler(st_.decoder.get(), device_));
  shared_ = create_playback_buffer(ctx_.volume, device_.sample_rate, device_.channels);
  NOLU_ASSIGN_OR_RETURN(output_, ctx_.device.open(device_, shared_));
  st_.decoded = media::make_frame();
  st_.resampled = media::make_frame();
  packet_ = media::make_packet();
  if (!st_.decoded || !st_.resampled || !packet_) return err(std::string("Operation failed: out of memory"));
  // Both timers start now, so the first position update and the first event wait a full interval.
  last_position_update_ = last_event_ = clock_->now();
  return {};
}

// Each cycle takes waiting commands first, then does one of three things: waits for a command when
// paused, naps when enough sound is queued, or decodes a few packets. Only a Stop ends the loop.
void PlayerThread::run_cycles() {
  while (true) {
    std::vector<PlayerCommand> batch;
    while (batch.size() < kBatchLimit) {
      auto command = ctx_.commands->try_receive();
      if (!command) break;
      batch.push_back(std::move(*command));
    }
    if (handle_batch(std::move(batch))) return;
    if (!flags_.playing) {
      // While paused the thread sleeps inside the queue, so a command wakes it at once; the 50 ms
      // limit keeps the paused state events coming.
      if (auto first = ctx_.commands->receive_for(std::chrono::milliseconds(50), *clock_)) {
        std::vector<PlayerCommand> more{std::move(*first)};
        while (more.size() < kBatchLimit) {
          auto command = ctx_.commands->try_receive();
          if (!command) break;
          more.push_back(std::move(*command));
        }
        if (handle_batch(std::move(more))) return;
      }
      // A successful Play in that batch makes this a playing cycle: report it as such.
      emit_player_state(flags_.playing ? "playing" : "paused",
                        flags_.playing ? kPlayingEventInterval : kPausedEventInterval);
      continue;
    }
    // A scheduled recovery overrides a full queue, because only fill_cycle carries it out.
    if (shared_->queued_samples.load() >= fill_threshold(shared_->sample_rate, shared_->channels) &&
        !st_.pending_recovery) {
      update_position();
      emit_player_state("playing", kPlayingEventInterval);
      clock_->sleep_for(std::chrono::milliseconds(4));
      continue;
    }
    fill_cycle();
  }
}

bool PlayerThread::handle_batch(std::vector<PlayerCommand> batch) {
  for (const auto& command : compact_seek_commands(std::move(batch))) {
    // Commands may move the input, so the reader is dropped before each one and fill_cycle builds
    // a new one at the new place. After a Stop the rest of the batch is left undone.
    reader_.reset();
    if (handle_player_command(command)) return true;
  }
  return false;
}

void PlayerThread::fill_cycle() {
  // A recovery can replace input_, so it has to run before a reader is bound to it.
  // schedule_recovery drops the reader, which is what brings the next fill here.
  if (!reader_) {
    run_pending_recovery();
    reader_.emplace(input_.get());
  }
  bool found_packet = true;
  for (int i = 0; i < kPacketsPerFill; ++i) {
    found_packet = reader_->next(packet_.get()) == media::PacketReader::Status::Packet;
    // A null packet tells the decode stage that the reader had none to give.
    decode_audio_packet(found_packet ? packet_.get() : nullptr);
    log_playback_diag();
    // complete and schedule_recovery both drop the reader, so it is tested again before the next
    // round uses it.
    if (!found_packet || !flags_.playing || !reader_) break;
  }
  // At the end of input there is nothing to decode while the queue plays out; the pause keeps the
  // loop from spinning.
  if (!found_packet && flags_.playing) clock_->sleep_for(std::chrono::milliseconds(5));
  update_position();
  emit_player_state("playing", kPlayingEventInterval);
}

// played_frames is never set back here; a seek notes its value in played_base instead. With a base
// of 30.0 s, played_base 480,000, 528,000 frames played and 1/48000 s per frame, the answer is
// 31.0 s. The comparison keeps the unsigned subtraction from wrapping.
double PlayerThread::estimated_position() const {
  const std::uint64_t played = shared_->played_frames.load();
  const std::uint64_t since = played > st_.played_base ? played - st_.played_base : 0;
  return limit_position(shared_->base_position.load() + static_cast<double>(since) * shared_->seconds_per_frame,
                        duration_);
}

void PlayerThread::update_position(bool force) {
  const Instant now = clock_->now();
  if (!force && now - last_position_update_ < kPositionInterval) return;
  ctx_.position->store(estimated_position());
  last_position_update_ = now;
}

void PlayerThread::log_command(const char* name) const {
  log::info(kAudioLogTarget,
            "[audio][cmd] {} recv: completed={} playing={} stream_started={} pos={} queued_samples={} played_total={}",
            name, flag(flags_.completed), flag(flags_.playing), flag(flags_.stream_started), ctx_.position->load(),
            shared_->queued_samples.load(), shared_->played_frames.load());
}

bool PlayerThread::handle_player_command(const PlayerCommand& command) {
  if (const auto* seek = std::get_if<Seek>(&command)) {
    handle_seek(seek->target);
    return false;
  }
  if (const auto* failure = std::get_if<OutputError>(&command)) {
    log::error(kAudioLogTarget, "Audio output error: {}", failure->text);
    return false;
  }
  log_command(command_name(command));
  if (std::holds_alternative<Play>(command)) {
    handle_play();
    return false;
  }
  // Pause and Stop share this path and differ only in the answer, which ends the thread for Stop.
  flags_.playing = false;
  shared_->shared_playing = false;
  (void)output_->pause();
  return std::holds_alternative<Stop>(command);
}

void PlayerThread::handle_play() {
  // Play after completion starts over: the input goes back to 0, old sound is dropped, and
  // played_base is moved up so that the position counts from 0 again.
  if (flags_.completed) {
    (void)avformat_seek_file(input_.get(), -1, std::numeric_limits<std::int64_t>::min(), 0,
                             std::numeric_limits<std::int64_t>::max(), 0);
    reset_decode_state();
    shared_->base_position.store(0.0);
    st_.played_base = shared_->played_frames.load();
    flags_.completed = false;
  }
  flags_.playing = true;
  // Set before the device starts, since the callback gives silence while it is false; a failed
  // start takes both flags back.
  shared_->shared_playing = true;
  auto started = output_->play();
  if (started) {
    flags_.stream_started = true;
    return;
  }
  log::error(
      kAudioLogTarget, "{}{}",
      flags_.stream_started ? "Failed to resume audio output: " : "Failed to start audio output: ", started.error());
  flags_.playing = false;
  shared_->shared_playing = false;
}

void PlayerThread::emit_player_state(const char* state, std::chrono::milliseconds interval) {
  if (!ctx_.events_enabled) return;
  const Instant now = clock_->now();
  // The interval holds for state changes too, so a change may be reported up to one interval late.
  if (now - last_event_ < interval) return;
  const double position = ctx_.position->load();
  const float volume = ctx_.volume->load();
  const std::string id = ctx_.instance_id.value_or("None");
  if (last_snapshot_) {
    if (last_snapshot_->state != state) {
      log::info(kAudioLogTarget, "[audio][event] state transition: {} -> {} pos={} dur={} instance_id={}",
                last_snapshot_->state, state, position, duration_, id);
    } else if (std::fabs(position - last_snapshot_->position) < 0.05 &&
               std::fabs(volume - last_snapshot_->volume) < 0.01f) {
      // Nothing worth sending changed, so the timer restarts but the snapshot stays. Small moves
      // therefore add up against the last sent values: two steps of 0.03 s pass the 0.05 limit at
      // the second.
      last_event_ = now;
      return;
    }
  }
  if (ctx_.emitter) {
    ipc::AudioPlayerStateUpdate update{ctx_.instance_id, position, duration_, state, volume};
    ctx_.emitter(ipc::write_text(update));
  }
  if (!last_snapshot_)
    log::info(kAudioLogTarget, "[audio][event] first state emit: state={} pos={} dur={} instance_id={}", state,
              position, duration_, id);
  last_snapshot_ = Snapshot{state, position, volume};
  last_event_ = now;
}

AudioPlayer::AudioPlayer(CommandQueuePtr commands, VolumeCell volume, PositionCell position, std::thread thread,
                         double duration)
    : commands_(std::move(commands)),
      volume_(std::move(volume)),
      position_(std::move(position)),
      thread_(std::move(thread)),
      duration_(duration) {}

// The send fails harmlessly if the thread has already closed the queue. The join is needed either
// way, as destroying a joinable std::thread terminates the process.
AudioPlayer::~AudioPlayer() {
  (void)commands_->send(Stop{});
  if (thread_.joinable()) thread_.join();
}

Status AudioPlayer::send(PlayerCommand command) {
  auto sent = commands_->send(std::move(command));
  if (!sent) return err("Operation failed: " + sent.error());
  return {};
}

// The duration is probed first, so a file that can't be probed returns an error before a thread
// exists. The player and its thread then share the queue, volume and position through shared
// pointers.
Result<std::unique_ptr<AudioPlayer>> spawn_audio_player(AudioPlayerOptions options) {
  NOLU_ASSIGN_OR_RETURN(double duration, media::probe_audio_duration(options.path));
  auto commands = std::make_shared<CommandQueue>();
  auto volume = std::make_shared<FloatCell>(1.0f);
  auto position = std::make_shared<DoubleCell>(0.0);
  PlayerThreadContext context{commands,
                              std::move(options.emitter),
                              options.path,
                              std::move(options.instance_id),
                              volume,
                              position,
                              options.events_enabled,
                              options.clock ? std::move(options.clock) : clock::system_steady_clock(),
                              std::move(options.device)};
  // PlayerThread is built and destroyed on the new thread, so its input, decoder and output are
  // too.
  std::thread thread([context = std::move(context)]() mutable { PlayerThread(std::move(context)).run(); });
  return std::make_unique<AudioPlayer>(commands, volume, position, std::move(thread), duration);
}

}  // namespace nolu::player
