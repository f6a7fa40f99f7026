// Frame choice at a set rate, as FFmpeg's fps filter makes it: every tick of the output
// rate shows the last frame whose time (rounded to the nearest tick) is not after it, so a
// frame is repeated across a gap and left out where frames come closer than the ticks.
// Both video jobs take this road where the output's clock may have no gaps: the
// conversion at a rate of its own (or one the encoder does not list), and both jobs
// writing an MPEG program stream. Owned by its job and used on its thread only.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <cstdint>
#include <functional>
#include <optional>

#include "job/job_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::transcode {

// The clocks a tick stage works between.
struct TickClock {
  AVRational input_time_base{0, 1};   // the decoded frames' stamps
  AVRational tick{1, 30};             // one output frame: the encoder's time base
  std::int64_t start_pts = 0;         // input time base; subtracted from stamps at or above it
  double duration_seconds = 0;        // the source's length (0 or less: unknown)
  std::int64_t input_frame_step = 0;  // one source frame, input time base (0: unknown)
};

class TickStage {
 public:
  // Hands `frame` (the held one, owned by the stage) to the encoder for output tick `tick`;
  // its failure (a cancellation too) ends the call that showed the frame.
  using Show = std::function<job::JobStatus(AVFrame* frame, std::int64_t tick)>;

  TickStage() = default;
  explicit TickStage(const TickClock& clock) : clock_(clock) {}

  // The output tick of a frame at `pts` (input time base, as the job has judged it),
  // rounded to nearest as the fps filter rounds; a frame without a usable stamp comes one
  // tick after the frame held (before any, at the next tick).
  std::int64_t tick_of(std::optional<std::int64_t> pts) const;

  // Shows the held frame at every tick before `tick`, then holds a copy of `frame` for
  // the ticks from there. `own_length` is the frame's duration in the input time base
  // (0 or less: unknown; one source frame then).
  job::JobStatus take(const AVFrame* frame, std::optional<std::int64_t> pts, std::int64_t tick, std::int64_t own_length,
                      const Show& show);

  // At the end of the pictures: the held frame at every tick up to where its own length
  // ends (never past the source's end), and at least one picture in all.
  job::JobStatus finish(const Show& show);

  std::uint64_t shown() const { return shown_; }

 private:
  job::JobStatus show_until(std::int64_t end, const Show& show);
  std::optional<std::int64_t> source_end_tick() const;
  std::int64_t end_tick(std::optional<std::int64_t> pts, std::int64_t tick, std::int64_t own_length) const;

  TickClock clock_;
  media::FramePtr held_;  // the frame the next ticks show
  std::int64_t held_tick_ = 0;
  std::int64_t held_end_tick_ = 0;  // where the held frame's own length ends
  std::int64_t next_tick_ = 0;
  std::uint64_t shown_ = 0;
};

}  // namespace nolu::transcode
