// The player thread's own state and steps (internal to the player library). One object per
// thread; nothing here is shared except PlaybackShared and the cells.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/steady_clock.h"
#include "media/sound/audio_resampler.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/decode/packet_reader.h"
#include "player/audio_output.h"
#include "player/audio_player.h"

namespace nolu::player {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Discard sizes in samples: ((rate × channels × ms) ÷ 8) ÷ 125 in unsigned 64-bit.
std::uint64_t discard_samples_for(std::uint32_t sample_rate, std::uint64_t channels, std::uint64_t ms);
// Interleaved samples the thread keeps queued: 1.5 s.
std::uint64_t fill_threshold(std::uint32_t sample_rate, std::uint64_t channels);
// Seconds to microseconds, saturating; NaN gives 0.
std::int64_t seek_timestamp(double seconds);
// NaN becomes the duration, then at most the duration, then at least 0.
double limit_position(double position, double duration);

// Pushes `samples` into the ring while the player plays. Gives up on the rest when the
// player stops playing, when a Stop waits in `commands`, or when no sample went in for
// kStallLimit on `clock` (a device that stopped consuming). Answers the samples written.
inline constexpr std::chrono::seconds kStallLimit{2};
std::uint64_t write_samples_to_ring(PlaybackShared& shared, std::span<const float> samples,
                                    const CommandQueue& commands, clock::SteadyClock& clock);

// A fresh packed-F32 frame at the device's layout and rate: swr_convert_frame refuses a
// frame without them ("Output changed").
media::FramePtr fresh_output_frame(const OutputConfig& device);

struct ThreadFlags {
  bool playing = false;
  bool stream_started = false;
  bool completed = false;
};

struct AudioDecodeState {
  std::optional<double> seek_target;
  std::optional<std::int64_t> seek_target_ts;
  // Set by a user seek: the sound is heard from here (seconds). The input's seek lands on
  // a picture's keyframe, which may lie well before it; what the decoder gives before
  // the target is dropped, not played. Cleared by the first frame that reaches it.
  std::optional<double> decode_from;
  std::optional<double> pending_recovery;
  bool pending_recovery_hard = false;
  std::optional<double> last_packet_pts, last_packet_dts;
  media::Resampler resampler;
  std::optional<Instant> seek_started_at, last_diag_at;
  std::optional<Instant> last_suppress_log_at, last_recovery_at, eof_empty_since, last_seek_at, eof_at;
  media::FramePtr decoded, resampled;
  media::CodecContextPtr decoder;
  std::uint64_t samples_processed = 0;
  std::uint64_t seek_id = 0;
  std::uint64_t eof_logged_seek_id = 0;
  std::uint64_t played_base = 0;
  std::uint64_t played_at_eof = 0;
  std::uint64_t packets_since_seek = 0;
  std::uint32_t eof_no_data_count = 0;
  std::uint32_t recover_attempts = 0;
  std::uint32_t packets_since_recover = 0;
  bool eof_reached = false;
  bool recover_from_seek = false;
  std::uint8_t frames_logged = 0;
};

struct PlayerThreadContext {
  CommandQueuePtr commands;
  std::function<void(std::string payload)> emitter;
  std::string path;
  std::optional<std::string> instance_id;
  VolumeCell volume;
  PositionCell position;
  bool events_enabled = false;
  // Every wait, pause and interval of the thread is measured on this clock.
  clock::SteadyClockPtr clock = clock::system_steady_clock();
  AudioDevice device;
};

class PlayerThread {
 public:
  explicit PlayerThread(PlayerThreadContext context)
      : ctx_(std::move(context)), clock_(ctx_.clock ? ctx_.clock : clock::system_steady_clock()) {}
  // Start-up, then cycles until Stop; every failure is logged, nothing escapes.
  void run();

 private:
  Status start_up();
  void run_cycles();
  // Handles one batch; true when the thread must stop.
  bool handle_batch(std::vector<PlayerCommand> batch);
  bool handle_player_command(const PlayerCommand& command);
  void handle_play();
  void handle_seek(double target);
  void fill_cycle();
  void update_position(bool force = false);
  void emit_player_state(const char* state, std::chrono::milliseconds interval);
  void log_command(const char* name) const;

  // Decode stage.
  void decode_audio_packet(AVPacket* packet);
  void resample_into_buffer(bool from_packet);
  // Writes the frame's samples from `skip_frames` on (a frame that begins before a seek's target).
  std::uint64_t write_frame(const AVFrame* frame, std::uint64_t skip_frames = 0);
  // What the frame holds before `decode_from`, in seconds: nullopt when the whole frame
  // lies before it (it is dropped); otherwise the part to skip (0 for none).
  std::optional<double> part_before_seek_target(const AVFrame* frame);
  void drain_at_end_of_input();
  void log_playback_diag();
  double seconds(std::int64_t ts) const;

  // Seek and end of input.
  void reset_decode_state();
  void handle_end_of_input();
  void complete();
  void schedule_recovery(double est, bool hard);
  void run_pending_recovery();
  Status seek_input(AVFormatContext* input, std::int64_t ts, const std::string& tag, bool log_steps,
                    std::string* errors);
  Status inplace_recover_seek(double target);
  Status hard_recover_seek(double target);
  double estimated_position() const;
  bool recent_seek(Instant now) const;

  PlayerThreadContext ctx_;
  clock::SteadyClockPtr clock_;
  media::InputFormatPtr input_;
  int stream_index_ = -1;
  AVRational time_base_{0, 1};
  double duration_ = 0;
  OutputConfig device_;
  std::shared_ptr<PlaybackShared> shared_;
  std::unique_ptr<OutputStream> output_;
  AudioDecodeState st_;
  ThreadFlags flags_;
  std::optional<media::PacketReader> reader_;
  media::PacketPtr packet_;
  Instant last_position_update_{};
  Instant last_event_{};
  struct Snapshot {
    std::string state;
    double position = 0;
    float volume = 0;
  };
  std::optional<Snapshot> last_snapshot_;
};

}  // namespace nolu::player
