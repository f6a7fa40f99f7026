#include "transcode/video/video_tick_stage.h"

#include <algorithm>
#include <cmath>

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/time_rescale.h"

namespace nolu::transcode {

std::int64_t TickStage::tick_of(std::optional<std::int64_t> pts) const {
  if (!pts) return held_ ? held_tick_ + 1 : next_tick_;
  const std::int64_t offset = *pts >= clock_.start_pts ? clock_.start_pts : 0;
  return media::rescale(*pts - offset, clock_.input_time_base, clock_.tick, media::Rounding::Nearest);
}

job::JobStatus TickStage::take(const AVFrame* frame, std::optional<std::int64_t> pts, std::int64_t tick,
                               std::int64_t own_length, const Show& show) {
  if (!held_) next_tick_ = std::max(tick, next_tick_);
  NOLU_TRY(show_until(tick, show));
  held_.reset(av_frame_clone(frame));
  if (!held_) return err(media::av_error_text(AVERROR(ENOMEM)));
  held_tick_ = tick;
  held_end_tick_ = end_tick(pts, tick, own_length);
  return {};
}

job::JobStatus TickStage::finish(const Show& show) {
  if (!held_) return {};
  const std::int64_t end = shown_ == 0 ? std::max(held_end_tick_, next_tick_ + 1) : held_end_tick_;
  NOLU_TRY(show_until(end, show));
  held_.reset();
  return {};
}

job::JobStatus TickStage::show_until(std::int64_t end, const Show& show) {
  for (; held_ && next_tick_ < end; ++next_tick_) {
    ++shown_;
    NOLU_TRY(show(held_.get(), next_tick_));
  }
  return {};
}

// The tick the source's end falls on (nearest), or nullopt when its length is unknown.
std::optional<std::int64_t> TickStage::source_end_tick() const {
  const AVRational tick = clock_.tick;
  if (!(clock_.duration_seconds > 0) || tick.num <= 0 || tick.den <= 0) return std::nullopt;
  const double ticks = clock_.duration_seconds / av_q2d(tick);
  if (!(ticks < 1e15)) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(ticks));
}

// Where a frame stops being shown: its own length (the container's, else one step of
// the source's average rate; an average over a long still is no frame's length), never
// past the source's end. A picture that begins a tick before that end is shown at least
// in its tick: the last picture after a long still is what the still led to.
std::int64_t TickStage::end_tick(std::optional<std::int64_t> pts, std::int64_t tick, std::int64_t own_length) const {
  const std::int64_t length = own_length > 0 ? own_length : clock_.input_frame_step;
  std::int64_t end = tick + 1;
  if (pts && length > 0) {
    const std::int64_t offset = *pts >= clock_.start_pts ? clock_.start_pts : 0;
    end = media::rescale(*pts - offset + length, clock_.input_time_base, clock_.tick, media::Rounding::Nearest);
  }
  if (const std::optional<std::int64_t> last = source_end_tick()) {
    end = std::min(end, *last);
    if (tick < *last) end = std::max(end, tick + 1);
  }
  return end;
}

}  // namespace nolu::transcode
