// Seeking, the reset of the decode state, and what the thread does when the input runs
// out of packets before the stated duration (SOFT and HARD recoveries, then completion).
#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "player/log_targets.h"
#include "player/open_audio.h"
#include "player/player_thread.h"

namespace nolu::player {
namespace {

using std::chrono::milliseconds;

// Microseconds, the unit avformat_seek_file uses when the stream index is -1.
constexpr std::int64_t kWindowUs = 5'000'000;

std::string seek_flag(bool b) { return b ? "true" : "false"; }

// A sum can overflow only when both signs agree, so the sign of b tells which end was passed. This
// keeps the seek window in order around ts even at the extreme timestamps seek_timestamp can
// return.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

long long ms_of(Clock::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); }

std::string seek_optional_text(const std::optional<double>& v) { return v ? std::to_string(*v) : "None"; }

// Attempts are counted when a recovery is scheduled, so after the first one the wait is already
// 0.8 s. The 0.3 s case arises when a new seek has set the count to 0 while last_recovery_at still
// holds an earlier recovery.
std::chrono::duration<double> backoff(bool recent, std::uint32_t attempts) {
  if (!recent) return std::chrono::duration<double>(2.5);
  if (attempts == 0) return std::chrono::duration<double>(0.3);
  if (attempts == 1) return std::chrono::duration<double>(0.8);
  return std::chrono::duration<double>(1.5);
}

}  // namespace

// False until the first seek. A hard recovery also renews last_seek_at, so it counts as a seek
// here.
bool PlayerThread::recent_seek(Instant now) const {
  return st_.last_seek_at && now - *st_.last_seek_at <= milliseconds(3000);
}

// Clears what belongs to the old place in the input: end-of-input marks, a scheduled recovery,
// queued sound, and what decoder and resampler still hold. It leaves played_base, base_position
// and recover_attempts alone, so callers set those themselves.
void PlayerThread::reset_decode_state() {
  log::info(kAudioLogTarget, "[audio][reset_decode_state] queued_before={} played_samples_total={}",
            shared_->queued_samples.load(), shared_->played_frames.load());
  st_.samples_processed = 0;
  // The ring's read side belongs to the device callback, so this thread may not empty it and
  // raises a flag for the callback instead.
  shared_->reset_buffer_flag = true;
  shared_->queued_samples = 0;
  st_.eof_reached = false;
  st_.pending_recovery_hard = false;
  st_.eof_no_data_count = 0;
  st_.last_suppress_log_at.reset();
  st_.eof_empty_since.reset();
  st_.eof_at.reset();
  st_.pending_recovery.reset();
  st_.recover_from_seek = false;
  st_.packets_since_recover = 0;
  st_.last_packet_pts.reset();
  st_.last_packet_dts.reset();
  st_.played_at_eof = 0;
  st_.packets_since_seek = 0;
  // The decoder would otherwise go on from reference data and frames of the old place.
  avcodec_flush_buffers(st_.decoder.get());
  // A null input makes the resampler give out its buffered tail, which goes into a frame that is
  // thrown away. Otherwise that tail would be heard at the start of the new place.
  media::FramePtr dropped = fresh_output_frame(device_);
  (void)swr_convert_frame(st_.resampler.context.get(), dropped.get(), nullptr);
}

// Global seek first, then the ±5 s window. `errors` receives "primary={e1}; fallback={e2}".
Status PlayerThread::seek_input(AVFormatContext* input, std::int64_t ts, const std::string& tag, bool log_steps,
                                std::string* errors) {
  // The range is open on both sides, so the demuxer may land on whatever point it finds best for
  // ts.
  const int primary = avformat_seek_file(input, -1, std::numeric_limits<std::int64_t>::min(), ts,
                                         std::numeric_limits<std::int64_t>::max(), 0);
  if (primary >= 0) {
    if (log_steps) log::info(kAudioLogTarget, "{} primary seek success (global)", tag);
    return {};
  }
  if (log_steps) log::warn(kAudioLogTarget, "{} global seek failed: {}", tag, media::av_error_text(primary));
  const int fallback =
      avformat_seek_file(input, -1, saturating_add(ts, -kWindowUs), ts, saturating_add(ts, kWindowUs), 0);
  if (fallback >= 0) {
    if (log_steps) log::info(kAudioLogTarget, "{} fallback seek success (window-range)", tag);
    return {};
  }
  if (log_steps) log::error(kAudioLogTarget, "{} fallback seek failed: {}", tag, media::av_error_text(fallback));
  // Filled only when both seeks fail. The recoveries pass log_steps as false and put this text
  // into their own error instead.
  if (errors) *errors = "primary=" + media::av_error_text(primary) + "; fallback=" + media::av_error_text(fallback);
  return err(std::string("seek failed"));
}

// Silences the output, clears the old sound, moves the position and the input, and starts the
// device again only if it was playing. A failed input seek is logged but doesn't stop these steps.
void PlayerThread::handle_seek(double t) {
  log::info(kAudioLogTarget,
            "[audio][cmd] Seek recv: target={} completed={} playing={} stream_started={} pos={} queued_samples={} "
            "played_total={}",
            t, seek_flag(flags_.completed), seek_flag(flags_.playing), seek_flag(flags_.stream_started),
            ctx_.position->load(), shared_->queued_samples.load(), shared_->played_frames.load());
  const bool was_playing = flags_.playing;
  const std::int64_t ts = seek_timestamp(t);
  const Instant now = clock_->now();
  if (st_.seek_id < UINT64_MAX) ++st_.seek_id;
  st_.seek_target = t;
  st_.seek_target_ts = ts;
  // Decoded sound before this time is dropped, because the input may land well ahead of the
  // target.
  st_.decode_from = t;
  st_.seek_started_at = now;
  st_.last_seek_at = now;
  st_.played_base = shared_->played_frames.load();
  st_.frames_logged = 0;
  st_.last_diag_at.reset();
  // Each user seek gets a fresh allowance of recoveries.
  st_.recover_attempts = 0;
  st_.packets_since_recover = 0;
  st_.eof_empty_since.reset();
  st_.last_packet_pts.reset();
  st_.last_packet_dts.reset();
  st_.packets_since_seek = 0;
  const std::string tag = "[audio][seek:" + std::to_string(st_.seek_id) + "]";
  log::info(kAudioLogTarget,
            "{} recv target={}s ts={} was_playing={} queued_samples={} played_samples_total={} stream_started={}", tag,
            t, ts, seek_flag(was_playing), shared_->queued_samples.load(), shared_->played_frames.load(),
            seek_flag(flags_.stream_started));
  (void)output_->pause();
  flags_.stream_started = false;
  flags_.playing = false;
  shared_->shared_playing = false;
  // Without this, a Play after the seek would take the completed branch of handle_play and go back
  // to 0.
  flags_.completed = false;
  reset_decode_state();
  const std::uint64_t discard = discard_samples_for(shared_->sample_rate, shared_->channels, 180);
  // Set after the reset. The callback drops this many samples from the ring before it plays again.
  shared_->discard_output_samples = discard;
  log::info(kAudioLogTarget, "{} set discard_output_samples={} (~180ms)", tag, discard);
  // Position is base plus frames played since played_base, so both move together. The position
  // cell is written directly so that readers see the target at once, without waiting for the next
  // update.
  shared_->base_position.store(t);
  ctx_.position->store(t);
  (void)seek_input(input_.get(), ts, tag, true, nullptr);
  // When paused, the output stays stopped at the new place until a Play arrives.
  if (!was_playing) return;
  if (auto started = output_->play(); !started) {
    log::error(kAudioLogTarget, "Failed to resume audio output after seek: {}", started.error());
    return;
  }
  const Instant wait_start = clock_->now();
  // The running callback has to take the reset before new samples are queued, or it could throw
  // them away with the old ones. The wait ends after 120 ms, so a device that makes no callbacks
  // can't hold the thread.
  while (shared_->reset_buffer_flag.load() && clock_->now() - wait_start < milliseconds(120))
    clock_->sleep_for(milliseconds(1));
  log::info(kAudioLogTarget, "{} reset wait done cleared={} waited_ms={}", tag,
            seek_flag(!shared_->reset_buffer_flag.load()), ms_of(clock_->now() - wait_start));
  flags_.stream_started = true;
  flags_.playing = true;
  // Raised only after the wait, so the callback stays silent until the reset has been dealt with
  // or the time is up.
  shared_->shared_playing = true;
  log::info(kAudioLogTarget, "{} resumed playback after seek queued_samples={} played_samples_total={}", tag,
            shared_->queued_samples.load(), shared_->played_frames.load());
}

// Leaves the thread in its paused cycle with the device stopped. The completed flag makes the next
// Play start from the beginning.
void PlayerThread::complete() {
  flags_.completed = true;
  flags_.playing = false;
  shared_->shared_playing = false;
  (void)output_->pause();
  flags_.stream_started = false;
  reader_.reset();
}

// Only notes the target and drops the reader; the next fill_cycle does the work. It steps back
// half a second, so 42.3 s becomes 41.8 s and 0.2 s becomes 0.
void PlayerThread::schedule_recovery(double est, bool hard) {
  const double target = std::max(est - 0.5, 0.0);
  if (st_.recover_attempts < UINT32_MAX) ++st_.recover_attempts;
  st_.last_recovery_at = clock_->now();
  st_.pending_recovery = target;
  st_.pending_recovery_hard = hard;
  reader_.reset();
  // The end mark is lifted so that the next end of input is drained and timed afresh.
  st_.eof_reached = false;
  st_.eof_at.reset();
}

// Chooses between waiting, recovering and completing. The tests run in this order: give up after
// too many recoveries, recover early after a recent seek, wait while sound is still queued,
// complete near the end, and last recover from an empty queue.
void PlayerThread::handle_end_of_input() {
  if (!st_.eof_reached) drain_at_end_of_input();
  const Instant now = clock_->now();
  const double est = estimated_position();
  const double remaining = std::max(duration_ - est, 0.0);
  const auto eof_elapsed = st_.eof_at ? now - *st_.eof_at : Clock::duration::zero();
  const std::uint64_t played = shared_->played_frames.load();
  const std::uint64_t played_since_eof = played > st_.played_at_eof ? played - st_.played_at_eof : 0;
  const bool empty = shared_->queued_samples.load() == 0 && eof_elapsed >= milliseconds(120);
  const bool recent = recent_seek(now);
  const std::string tag = "[audio][seek:" + std::to_string(st_.seek_id) + "]";
  // Logs once per seek. Both ids start at 0, so an end reached before the first seek isn't logged
  // here.
  if (st_.seek_id != st_.eof_logged_seek_id) {
    log::info(kAudioLogTarget,
              "{} eof reached: samples_processed={} start_audio_pts={} estimated_pos={} remaining={} queued_samples={} "
              "played_since_eof={} eof_elapsed_ms={} playing={} completed={} packets_since_seek={} last_packet_pts={} "
              "last_packet_dts={}",
              tag, st_.samples_processed, shared_->base_position.load(), est, remaining, shared_->queued_samples.load(),
              played_since_eof, ms_of(eof_elapsed), seek_flag(flags_.playing), seek_flag(flags_.completed),
              st_.packets_since_seek, seek_optional_text(st_.last_packet_pts), seek_optional_text(st_.last_packet_dts));
    st_.eof_logged_seek_id = st_.seek_id;
  }
  const std::uint32_t limit = recent ? 3 : 2;
  const bool circuit =
      recent ? (st_.recover_attempts >= 3 && remaining > 1.0) : (st_.recover_attempts >= 2 && remaining > 5.0);
  // Stops a file that keeps ending early from being recovered for ever. With a duration of 200 s,
  // a position of 150 s, no recent seek and two attempts made, 50 s remain and playback completes.
  if (circuit) {
    log::warn(kAudioLogTarget,
              "{} eof recover circuit open: attempts={} limit={} remaining={}s recent_seek={} -> force complete", tag,
              st_.recover_attempts, limit, remaining, seek_flag(recent));
    return complete();
  }
  const bool backoff_passed =
      !st_.last_recovery_at || now - *st_.last_recovery_at >= backoff(recent, st_.recover_attempts);
  // An input that ends shortly after a seek with over 3 s left is reopened without waiting for the
  // queue to run dry. Each hard recovery renews the recent seek, so attempts here run up to three
  // before the limit above applies.
  if (recent && remaining > 3.0 && st_.recover_attempts <= 2 && !st_.pending_recovery &&
      eof_elapsed >= milliseconds(60) && backoff_passed) {
    schedule_recovery(est, true);
    log::warn(kAudioLogTarget, "{} schedule early eof recover: target={}s remaining={}s attempts={} eof_elapsed_ms={}",
              tag, *st_.pending_recovery, remaining, st_.recover_attempts, ms_of(eof_elapsed));
    return;
  }
  // Sound is still queued or the end is too fresh. Clearing both marks means only an unbroken
  // empty stretch counts below.
  if (!empty) {
    st_.eof_empty_since.reset();
    st_.eof_no_data_count = 0;
    return;
  }
  if (st_.eof_no_data_count < UINT32_MAX) ++st_.eof_no_data_count;
  if (!st_.eof_empty_since) st_.eof_empty_since = now;
  const auto empty_for = now - *st_.eof_empty_since;
  const bool completion_zone = !recent && remaining <= 5.0;
  // The stated duration may be a little longer than the sound, so up to 5 s may be missing when no
  // seek is recent. After a recent seek the limit is 0.35 s. With 0.6 s left then, neither
  // completion nor recovery applies until 3 s have passed since the seek; then the wider limit
  // does.
  const bool done = completion_zone
                        ? (empty_for >= milliseconds(700) && st_.eof_no_data_count > 2)
                        : (remaining <= 0.35 && empty_for >= milliseconds(800) && st_.eof_no_data_count > 3);
  if (done) {
    st_.eof_empty_since.reset();
    log::warn(
        kAudioLogTarget,
        "{} set completed=true because stalled-after-eof, remaining={}s, eof_no_data_count={}, eof_elapsed_ms={}, "
        "played_since_eof={}, played_total={}, played_since_seek={}, start_pts={}, estimated_pos={}, duration={}",
        tag, remaining, st_.eof_no_data_count, ms_of(eof_elapsed), played_since_eof, played,
        played > st_.played_base ? played - st_.played_base : 0, shared_->base_position.load(), est, duration_);
    return complete();
  }
  // This point can be reached on every fill, so the warning is held to one a second.
  if (!st_.last_suppress_log_at || now - *st_.last_suppress_log_at >= milliseconds(1000)) {
    st_.last_suppress_log_at = now;
    log::warn(kAudioLogTarget, "{} eof with empty buffer but remaining={}s, suppress completed (count={} empty_ms={})",
              tag, remaining, st_.eof_no_data_count, ms_of(empty_for));
  }
  // A recent seek shortens the wait and leads to a hard recovery, otherwise a soft one follows
  // after a full second. Without a recent seek more than 5 s must remain, as less falls in the
  // completion zone.
  const auto empty_needed = recent ? milliseconds(120) : milliseconds(1000);
  if (remaining > 1.0 && !completion_zone && !st_.pending_recovery && st_.recover_attempts < limit &&
      empty_for >= empty_needed && backoff_passed) {
    schedule_recovery(est, recent);
    log::warn(kAudioLogTarget, "{} schedule eof-empty recover: target={}s remaining={}s count={} attempts={}", tag,
              *st_.pending_recovery, remaining, st_.eof_no_data_count, st_.recover_attempts);
  }
}

void PlayerThread::run_pending_recovery() {
  if (!st_.pending_recovery) return;
  const double target = *st_.pending_recovery;
  const bool hard = st_.pending_recovery_hard;
  st_.recover_from_seek = hard;
  // Cleared before the attempt, so a failed recovery isn't repeated until handle_end_of_input
  // schedules another.
  st_.pending_recovery.reset();
  st_.pending_recovery_hard = false;
  auto recovered = hard ? hard_recover_seek(target) : inplace_recover_seek(target);
  const std::string tag = "[audio][seek:" + std::to_string(st_.seek_id) + "]";
  const char* kind = hard ? "HARD" : "SOFT";
  if (recovered)
    log::warn(kAudioLogTarget, "{} eof-empty {} recover success: target={}s attempts={}", tag, kind, target,
              st_.recover_attempts);
  else log::warn(kAudioLogTarget, "{} eof-empty {} recover failed: {}", tag, kind, recovered.error());
}

// Keeps the open input and decoder and only seeks back. The seek comes first, so on failure the
// queue, position and end marks are as they were.
Status PlayerThread::inplace_recover_seek(double target) {
  std::string errors;
  if (!seek_input(input_.get(), seek_timestamp(target), "", false, &errors))
    return err("inplace recover seek failed: " + errors);
  reset_decode_state();
  // Rebased together with base_position below, or the frames played before the recovery would be
  // counted on top of the new target.
  st_.played_base = shared_->played_frames.load();
  st_.eof_no_data_count = 0;
  st_.eof_reached = false;
  st_.eof_empty_since.reset();
  st_.eof_at.reset();
  st_.played_at_eof = 0;
  st_.packets_since_recover = 0;
  shared_->discard_output_samples = discard_samples_for(shared_->sample_rate, shared_->channels, 120);
  shared_->base_position.store(target);
  ctx_.position->store(target);
  return {};
}

// Reopens the file and builds decoder and resampler anew. All steps that can fail work on locals,
// so a failure leaves the present input and decode state in use.
Status PlayerThread::hard_recover_seek(double target) {
  NOLU_ASSIGN_OR_RETURN(OpenedAudio opened, open_audio_input(ctx_.path, ctx_.commands));
  NOLU_ASSIGN_OR_RETURN(AudioStreamSetup setup, open_best_audio_stream(opened.input.get()));
  NOLU_ASSIGN_OR_RETURN(media::Resampler resampler, create_player_resampler(setup.decoder.get(), device_));
  std::string errors;
  if (!seek_input(opened.input.get(), seek_timestamp(target), "", false, &errors))
    return err("hard recover seek failed: " + errors);
  // Runs while the old decoder and resampler are still in place, as it flushes both.
  reset_decode_state();
  st_.decoder = std::move(setup.decoder);
  st_.resampler = std::move(resampler);
  st_.seek_target.reset();
  st_.seek_target_ts.reset();
  // A recovery may start before the last seek's target: a seek to 60 s that fails at 60.1 s
  // resumes at 59.6 s. With the old limit kept, the sound up to 60 s would be dropped while the
  // position already counted from 59.6.
  st_.decode_from.reset();
  st_.played_base = shared_->played_frames.load();
  st_.eof_no_data_count = 0;
  st_.eof_reached = false;
  st_.eof_empty_since.reset();
  st_.eof_at.reset();
  st_.played_at_eof = 0;
  st_.last_seek_at = clock_->now();
  st_.packets_since_recover = 0;
  st_.last_packet_pts.reset();
  st_.last_packet_dts.reset();
  st_.packets_since_seek = 0;
  shared_->base_position.store(target);
  ctx_.position->store(target);
  shared_->discard_output_samples = discard_samples_for(shared_->sample_rate, shared_->channels, 180);
  // Stream index and time base describe the new input, so they change along with it.
  stream_index_ = setup.stream_index;
  time_base_ = setup.time_base;
  // This frees the old input, so no reader may still use it. fill_cycle ensures that by running
  // recoveries only while reader_ is empty.
  input_ = std::move(opened.input);
  return {};
}

}  // namespace nolu::player
