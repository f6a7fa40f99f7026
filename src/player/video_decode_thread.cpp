/*
 * Runs the playback loop of one video: each pass handles commands, reports state if due and, while
 * playing, decodes one frame. That frame's time is compared with a smoothed clock, taken from the
 * audio track or from wall time, to decide whether the picture is held back, dropped or published.
 * Commands reach the loop through a queue, while position and status go out through cells held in
 * the context. Reaching the end of the file leaves the loop alive so that playback can start
 * again, but Stop or any other decode failure ends it.
 */
#include "player/video_decode_thread.h"

extern "C" {
#include <libavutil/base64.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.h"
#include "ipc/json.h"
#include "ipc/record.h"
#include "ipc/result_records.h"
#include "player/log_targets.h"

namespace nolu::player {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Least time between two published pictures, about 15 a second. Frames in between still move the
// position forward.
constexpr auto kFrameInterval = 66ms;
constexpr auto kStateInterval = 120ms;
constexpr auto kIdleWait = 120ms;
// Seconds a frame may be off the clock, either way, and still count as on time: at 0.02 ahead it
// goes on at once, at 0.05 ahead it waits, at 0.05 behind it is dropped.
constexpr double kSyncWindow = 0.03;
// Longest a picture waits for a clock that does not move (an audio track that ended
// before the video): one frame interval of the source, at most this much.
constexpr double kLongestFrameWait = 0.25;

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // The macro counts the NUL as well: 4 input bytes give 9, which the resize below cuts to 8
  // characters.
  std::string out(AV_BASE64_SIZE(bytes.size()), '\0');
  av_base64_encode(out.data(), static_cast<int>(out.size()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::int64_t saturating_ms(double seconds) {
  const double ms = std::trunc(1000.0 * seconds);
  // Written as a negated comparison so that NaN, which fails every ordering test, also ends up as
  // 0.
  if (!(ms > static_cast<double>(std::numeric_limits<std::int64_t>::min()))) return 0;
  // As a double the int64 maximum rounds up to 2^63, which the cast below could not hold, hence >=
  // and not >.
  if (ms >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

class DecodeThread {
 public:
  explicit DecodeThread(VideoThreadContext context)
      : ctx_(std::move(context)), clock_(ctx_.clock ? ctx_.clock : clock::system_steady_clock()) {
    take_decoder_geometry();
  }

  void run() {
    while (step()) {
    }
  }

 private:
  enum class Next { Continue, Stop };

  double seconds_since(Clock::time_point start) const {
    return std::chrono::duration<double>(clock_->now() - start).count();
  }

  // Gives the start time at which seconds_since() would now return `seconds`, so the wall clock
  // can resume from a position: for 12.5 it lies 12.5 s in the past.
  Clock::time_point seconds_before_now(double seconds) const {
    return clock_->now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  // Must run again whenever ctx_.decoder is replaced, since the time base and picture size are
  // cached here. The buffer is reserved at 4 bytes a pixel (640x360 needs 921600), and the size_t
  // operand keeps that product from overflowing 32 bits.
  void take_decoder_geometry() {
    time_base_num_ = ctx_.decoder->time_base_num();
    time_base_den_ = ctx_.decoder->time_base_den();
    picture_size_ = published_size(ctx_.decoder->output_size(), ctx_.preview);
    picture_.clear();
    picture_.reserve(std::size_t{picture_size_.width} * picture_size_.height * 4);
  }

  bool step() {
    if (!playing_) {
      // The wait is bounded so that state updates continue while no command arrives.
      auto command = ctx_.commands->receive_for(kIdleWait, *clock_);
      if (command && handle_batch(std::move(*command)) == Next::Stop) return false;
      emit_state();
      return true;
    }
    while (auto command = ctx_.commands->try_receive())
      if (handle(std::move(*command)) == Next::Stop) return false;
    emit_state();
    return decode_one() == Next::Continue;
  }

  // Handles `first` and then whatever else is queued, so that several quick commands take effect
  // before the next frame. Stop returns at once and leaves later commands unhandled.
  Next handle_batch(PlayerCommand first) {
    if (handle(std::move(first)) == Next::Stop) return Next::Stop;
    while (auto more = ctx_.commands->try_receive())
      if (handle(std::move(*more)) == Next::Stop) return Next::Stop;
    return Next::Continue;
  }

  Next handle(PlayerCommand command) {
    if (std::holds_alternative<Play>(command)) {
      on_play();
    } else if (std::holds_alternative<Pause>(command)) {
      playing_ = false;
      ctx_.status->set(VideoPlaybackStatus::Paused);
      // Time spent paused must not count as playback; on_play() derives a new start from the
      // position.
      wall_start_.reset();
    } else if (std::holds_alternative<Stop>(command)) {
      ctx_.status->set(VideoPlaybackStatus::Stopped);
      return Next::Stop;
    } else if (auto* seek = std::get_if<Seek>(&command)) {
      on_seek(seek->target);
    }
    return Next::Continue;
  }

  void send_track(PlayerCommand command) {
    if (ctx_.track) (void)ctx_.track->send(std::move(command));
  }

  // Starts or resumes playback. After completion the decoder is reopened from the path and the
  // position goes back to 0, which has to happen before wall_start_ is computed from that position
  // at the end.
  void on_play() {
    // The first clock reading after a start is then taken as it is, not averaged with one from
    // before the pause.
    smoothed_.reset();
    if (completed_) {
      std::optional<FrameSize> box = ctx_.preview;
      if (!box || box->width == 0 || box->height == 0) box = picture_size_;
      auto rebuilt = VideoDecoder::open(ctx_.path, box);
      if (!rebuilt) {
        log::error(kVideoLogTarget, "Failed to rebuild video decoder: {}", rebuilt.error());
      } else {
        ctx_.decoder = std::move(*rebuilt);
        take_decoder_geometry();
        ctx_.position->set(0.0);
        behind_reported_ = false;
        // Backdated by one interval so that the first picture of the replay is published without
        // delay.
        last_publication_ = clock_->now() - kFrameInterval;
        last_frame_time_.reset();
      }
      // complete() left the track at the end of the media.
      send_track(Seek{0.0});
    }
    final_state_sent_ = false;
    playing_ = true;
    completed_ = false;
    ctx_.status->set(VideoPlaybackStatus::Playing);
    wall_start_ = seconds_before_now(ctx_.position->get());
  }

  void on_seek(double requested) {
    log::debug(kVideoLogTarget, "Video seek target: {}", ipc::format_f64(requested));
    // Keeps the target half a second short of the end: with a duration of 10, a request for 12
    // becomes 9.5. Below half a second of duration the limit is 0.
    double target = std::min(requested, std::max(ctx_.duration - 0.5, 0.0));
    // std::min returns its first argument when that is NaN, so a NaN request gets this far and is
    // turned into 0.
    target = std::isnan(target) ? 0.0 : std::max(target, 0.0);
    if (auto sought = ctx_.decoder->seek_ms(saturating_ms(target)); !sought) {
      log::error(kVideoLogTarget, "Video seek failed: {} (target={}, clamped={})", sought.error(),
                 ipc::format_f64(requested), ipc::format_f64(target));
      complete();
      return;
    }
    // The codec may still hold pictures from before the seek; this has to follow the seek and
    // precede the next decode.
    ctx_.decoder->flush();
    ctx_.position->set(target);
    completed_ = false;
    final_state_sent_ = false;
    // The jump across a seek is not a frame interval and must not set the length of the next wait.
    last_frame_time_.reset();
    if (playing_) wall_start_ = seconds_before_now(target);
  }

  // Ends playback without ending the thread, both at the end of input and after a failed seek.
  // Setting completed_ makes the next Play rebuild the decoder, unless a successful seek clears it
  // first.
  void complete() {
    ctx_.position->set(ctx_.duration);
    ctx_.status->set(VideoPlaybackStatus::Stopped);
    send_track(Pause{});
    send_track(Seek{ctx_.duration});
    ctx_.emit_event(kVideoCompleteEvent, ipc::write_json(ipc::Json("Playback completed")));
    playing_ = false;
    completed_ = true;
    wall_start_.reset();
  }

  // Converts a timestamp to seconds with the cached time base: 3003 at 1/30000 gives 0.1001. A
  // frame without any timestamp counts as time 0.
  double frame_time(const DecodedFrame& frame) const {
    const std::optional<std::int64_t> ts = frame.best_effort_timestamp ? frame.best_effort_timestamp : frame.pts;
    if (!ts || time_base_den_ == 0) return 0.0;
    return static_cast<double>(*ts) * time_base_num_ / time_base_den_;
  }

  // The audio track leads when there is one, so pictures follow the sound. With neither a track
  // nor a wall start, the frame's own time is returned and it counts as on time by the raw clock.
  double raw_clock(double frame_seconds) const {
    if (ctx_.track) return ctx_.track->position();
    if (wall_start_) return seconds_since(*wall_start_);
    return frame_seconds;
  }

  // Waits while the picture is ahead of the clock. Commands that arrive meanwhile are
  // handled and the picture is given up (they change what is due next).
  Next wait_until_due(double t, double& lead) {
    // Limits the wait to the gap since the previous frame: a gap of 0.04 s allows 40 ms, a gap of
    // 1 s is cut to 250 ms. When that time runs out the picture goes ahead even if the clock has
    // not reached it.
    const double interval = last_frame_time_ ? std::clamp(t - *last_frame_time_, 0.0, kLongestFrameWait) : 0.0;
    const auto give_up = clock_->now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(interval, kSyncWindow)));
    while (lead > kSyncWindow && clock_->now() < give_up) {
      const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::duration<double>(std::min(lead, kSyncWindow)));
      // Waiting on the queue instead of sleeping lets a command interrupt the wait; the clock is
      // read again after each slice.
      if (auto command = ctx_.commands->receive_for(std::max(slice, 1ms), *clock_)) {
        if (handle_batch(std::move(*command)) == Next::Stop) return Next::Stop;
        // decode_one() drops a picture whose lead comes back negative.
        lead = -1;  // the picture is given up
        return Next::Continue;
      }
      lead = t - raw_clock(t);
    }
    return Next::Continue;
  }

  Next decode_one() {
    auto frame = ctx_.decoder->next_frame();
    if (!frame) return on_decode_failure(frame.error());
    const double t = frame_time(*frame);
    double c = raw_clock(t);
    // Moves one fifth of the way to the new reading, so a jumpy clock does not cause needless
    // waits or drops: from 1.00 with a reading of 1.10 it goes to 1.02.
    if (smoothed_) c = *smoothed_ + (c - *smoothed_) * 0.2;
    smoothed_ = c;
    double lead = t - c;
    if (lead > kSyncWindow) {
      if (wait_until_due(t, lead) == Next::Stop) return Next::Stop;
      if (lead < 0 || !playing_) return Next::Continue;
    } else if (lead < -kSyncWindow) {
      // Logged once per late spell; the flag is cleared when a frame falls within the window
      // again.
      if (!behind_reported_) {
        log::debug(kVideoLogTarget, "Video behind audio by {}ms, dropping frame", ipc::format_f64(lead * 1000));
        behind_reported_ = true;
      }
      last_frame_time_ = t;
      return Next::Continue;
    } else {
      behind_reported_ = false;
    }
    last_frame_time_ = t;
    // Keeps the position from running backwards: after a seek to 9.5, a frame at 9.48 leaves it at
    // 9.5.
    if (!std::isnan(t)) ctx_.position->set(std::max(ctx_.position->get(), t));
    if (clock_->now() - last_publication_ >= kFrameInterval) publish(*frame);
    return Next::Continue;
  }

  // Copies the picture out of the decoder's buffer, so it must run before the decoder is called
  // again. The pixels then go to send_frame if it is set, otherwise out as a base64 event.
  void publish(const DecodedFrame& frame) {
    copy_frame_rgba(frame.rgb, frame.stride, static_cast<std::size_t>(std::max(frame.stride, 0)), picture_size_,
                    picture_);
    if (ctx_.send_frame) {
      (void)ctx_.send_frame(std::move(picture_));
      // The buffer was moved away, so a new one is reserved for the next picture.
      picture_ = {};
      picture_.reserve(std::size_t{picture_size_.width} * picture_size_.height * 4);
    } else {
      ipc::VideoFrameUpdate update{picture_size_.width, picture_size_.height, base64(picture_)};
      ctx_.emit_event(kVideoFrameEvent, ipc::write_text(update));
    }
    last_publication_ = clock_->now();
  }

  Next on_decode_failure(const DecodeFailure& failure) {
    if (failure.end_of_input) {
      if (!completed_) {
        log::debug(kVideoLogTarget, "Video decode reached end: current_position={}s, duration={}s",
                   ipc::format_f64(ctx_.position->get()), ipc::format_f64(ctx_.duration));
        complete();
      }
      clock_->sleep_for(10ms);
      return Next::Continue;
    }
    ctx_.status->set(VideoPlaybackStatus::Stopped);
    const std::string text = "Video decode failed: " + failure.text;
    ctx_.emit_event(kVideoErrorEvent, ipc::write_json(ipc::Json(text)));
    log::error(kVideoLogTarget, "{}", text);
    return Next::Stop;
  }

  void emit_state() {
    const auto now = clock_->now();
    if (now - last_state_event_ < kStateInterval) return;
    last_state_event_ = now;
    // After completion one last update goes out, then none until a play or seek clears the flag.
    if (completed_ && final_state_sent_) return;
    ipc::VideoPlayerStateUpdate update{ctx_.position->get(), ctx_.duration,
                                       std::string(video_status_text(ctx_.status->get())),
                                       ctx_.track ? ctx_.track->volume() : 1.0f};
    ctx_.emit_event(kPlayerStateEvent, ipc::write_text(update));
    if (completed_) final_state_sent_ = true;
  }

  VideoThreadContext ctx_;
  // Must stay declared before the two time points below, whose initialisers read it.
  clock::SteadyClockPtr clock_;
  std::optional<double> smoothed_;
  std::vector<std::uint8_t> picture_;
  Clock::time_point last_publication_ = clock_->now() - kFrameInterval;
  Clock::time_point last_state_event_ = clock_->now();
  std::optional<Clock::time_point> wall_start_;
  std::optional<double> last_frame_time_;
  int time_base_num_ = 0;
  int time_base_den_ = 1;
  FrameSize picture_size_;
  bool playing_ = false;
  bool completed_ = false;
  bool behind_reported_ = false;
  bool final_state_sent_ = false;
};

}  // namespace

void run_video_decode_thread(VideoThreadContext context) {
  // The context is moved into the thread object, so the queue needs its own reference to be closed
  // after any exit.
  auto commands = context.commands;
  // An exception that escaped a thread's entry function would terminate the process.
  try {
    DecodeThread(std::move(context)).run();
  } catch (const std::exception& e) {
    log::error(kVideoLogTarget, "video decode thread ended by an exception: {}", e.what());
  } catch (...) {
    log::error(kVideoLogTarget, "video decode thread ended by an unknown exception");
  }
  commands->close();
}

}  // namespace nolu::player
