#include "imaging/video_frames.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/failure_texts.h"
#include "media/decode/clock_jumps.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/decode/video_decoding.h"
#include "media/decode/video_frames.h"

namespace nolu::imaging {

Result<Picture> scale_frame_to_rgba(const AVFrame* frame, SwsContext* scaler, std::uint32_t width,
                                    std::uint32_t height) {
  media::FramePtr rgba = media::make_frame();
  if (!rgba) return err(failure_text::kVideoFrameScaleFailed + media::av_error_text(AVERROR(ENOMEM)));
  rgba->format = AV_PIX_FMT_RGBA;
  rgba->width = static_cast<int>(width);
  rgba->height = static_cast<int>(height);
  if (int rc = av_frame_get_buffer(rgba.get(), 0); rc < 0)
    return err(failure_text::kVideoFrameScaleFailed + media::av_error_text(rc));
  if (int rc = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, rgba->data, rgba->linesize); rc < 0)
    return err(failure_text::kVideoFrameScaleFailed + media::av_error_text(rc));
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(width, height, ColorType::Rgba8));
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(picture.row(y), rgba->data[0] + std::size_t(y) * rgba->linesize[0], picture.row_bytes());
  return picture;
}

namespace {

double frame_time(const VideoFrameSampler& sampler, const AVFrame* frame) {
  const double ticks =
      frame->pts != AV_NOPTS_VALUE ? static_cast<double>(frame->pts) : static_cast<double>(sampler.handed_over);
  return static_cast<double>(sampler.time_base.num) * ticks / static_cast<double>(sampler.time_base.den);
}

double frame_length(const VideoFrameSampler& sampler, const AVFrame* frame) {
  const std::int64_t ticks = media::compat::frame_duration(frame);
  if (ticks <= 0) return 0;
  return static_cast<double>(sampler.time_base.num) * static_cast<double>(ticks) /
         static_cast<double>(sampler.time_base.den);
}

void report_progress(VideoFrameSampler& sampler, double t) {
  if (!(sampler.duration > 0)) return;
  double p = std::min(std::max(t / sampler.duration, 0.0), 1.0) * 92.0;
  if (std::isnan(p) || p < sampler.last_progress) p = sampler.last_progress;
  if (p - sampler.last_progress >= 0.5) {
    sampler.last_progress = p;
    if (sampler.events) sampler.events->progress(p);
  }
}

// The slot a time falls into, rounded to the nearest (the fps filter's default).
std::int64_t slot_of(const VideoFrameSampler& sampler, double t) {
  const double slot = std::floor((t - *sampler.first_time) / sampler.interval + 0.5);
  return static_cast<std::int64_t>(std::clamp(slot, -1e15, 1e15));
}

// The delay of slot k: the rounded grid times, so the delays add up to the source's length.
std::uint32_t slot_delay_ms(const VideoFrameSampler& sampler, std::int64_t k) {
  const double from = std::floor(static_cast<double>(k) * sampler.interval * 1000.0 + 0.5);
  const double to = std::floor(static_cast<double>(k + 1) * sampler.interval * 1000.0 + 0.5);
  return static_cast<std::uint32_t>(std::clamp(to - from, 1.0, 4294967295.0));
}

Status hand_over(VideoFrameSampler& sampler, AnimationFrame frame) {
  ++sampler.handed_over;
  if (sampler.sink) return sampler.sink(std::move(frame));
  sampler.frames.push_back(std::move(frame));
  return {};
}

Status stop_when_cancelled(const VideoFrameSampler& sampler) {
  if (sampler.events && sampler.events->is_cancelled()) return err("Task cancelled");
  return {};
}

// The held picture, scaled and processed once, for slots [next_slot, until).
Status hand_over_held(VideoFrameSampler& sampler, std::int64_t until) {
  if (!sampler.held || until <= sampler.next_slot) return {};
  NOLU_ASSIGN_OR_RETURN(auto rgba,
                        scale_frame_to_rgba(sampler.held.get(), sampler.scaler, sampler.width, sampler.height));
  media::turn_packed_upright(rgba.bytes, rgba.width, rgba.height, 4, sampler.turn);
  NOLU_ASSIGN_OR_RETURN(auto processed, process_animation_frame(std::move(rgba), sampler.options, sampler.painter));
  for (; sampler.next_slot < until; ++sampler.next_slot) {
    // A long pause fills many slots from one picture: a cancel must not wait for it.
    NOLU_TRY(stop_when_cancelled(sampler));
    if (!sampler.sink) NOLU_TRY(sampler.budget.admit(sampler.frames.size() + 1, sampler.width, sampler.height));
    const bool last = sampler.next_slot + 1 == until;
    AnimationFrame frame{last ? std::move(processed) : processed, slot_delay_ms(sampler, sampler.next_slot)};
    NOLU_TRY(hand_over(sampler, std::move(frame)));
  }
  return {};
}

// A clock that may jump is made continuous, as the ffmpeg program makes it: the picture
// after a jump follows at the held picture's end, and every later picture moves with it.
// Without this the pictures after a restart all fall into one slot and the animation
// stops where the first recording ended.
double continuous_time(VideoFrameSampler& sampler, double t) {
  t += sampler.clock_offset;
  if (!sampler.clock_may_restart || !sampler.held) return t;
  if (!media::is_clock_jump(t, sampler.held_time, sampler.held_end)) return t;
  sampler.clock_offset += sampler.held_end - t;
  return sampler.held_end;
}

// Whether a picture at t leaps far past where the held one ends (the clock-jump rule's
// forward leap). On a clock that may jump, continuous_time has glued such a leap already.
bool leaps_far_ahead(const VideoFrameSampler& sampler, double t) {
  return sampler.held && !sampler.clock_may_restart && t > sampler.held_end &&
         media::is_clock_jump(t, sampler.held_time, sampler.held_end);
}

// The picture at t becomes the held one, after the held one has filled the slots up to it.
Status hold_picture(VideoFrameSampler& sampler, const AVFrame* frame, double t) {
  const std::int64_t slot = std::max<std::int64_t>(slot_of(sampler, t), sampler.next_slot);
  NOLU_TRY(hand_over_held(sampler, slot));
  const double gap = sampler.held ? t - sampler.held_time : 0;
  sampler.held_after_pause = gap > sampler.interval;
  sampler.held.reset(av_frame_clone(frame));
  if (!sampler.held) return err(failure_text::kVideoFrameScaleFailed + media::av_error_text(AVERROR(ENOMEM)));
  const double length = frame_length(sampler, frame);
  sampler.held_time = t;
  sampler.held_end = t + (length > 0 ? length : (gap > 0 ? gap : sampler.interval));
  report_progress(sampler, t);
  return {};
}

// The picture that leapt waits for the next one to tell what it was: a real pause when the
// next comes after it, a stamp flung ahead when the next comes back (or none comes: the
// decoder's input ended). A flung picture follows the held one right where it ends, so no
// slot is filled for a time no later picture reached, whatever length the container claims.
//
// When the input ends first, its stated end stands in for the next picture: a still held to
// the close of a clip (a picture at 15 s of a 16 s video) reached the end the container
// states, so its pause is real; one that passes the stated end, one that leaves a leap of
// its own before it (a damaged header's weeks), or one in a clip of unknown length is not.
// Such a picture then lasts its own length, or without one up to the stated end (not the
// whole pause again, as a last picture's length is otherwise guessed).
std::optional<double> stated_end_reached(const VideoFrameSampler& sampler, const AVFrame* leaped) {
  if (!(sampler.duration > 0) || !sampler.first_time) return std::nullopt;
  const double stated_end = *sampler.first_time + sampler.duration;
  const double length = frame_length(sampler, leaped);
  const double leaped_end = sampler.leaped_time + (length > 0 ? length : sampler.interval);
  if (media::is_clock_jump(stated_end, sampler.leaped_time, leaped_end)) return std::nullopt;
  return length > 0 ? leaped_end : std::max(stated_end, leaped_end);
}

Status settle_leaped_picture(VideoFrameSampler& sampler, std::optional<double> next_time) {
  if (!sampler.leaped) return {};
  const media::FramePtr leaped = std::move(sampler.leaped);
  if (next_time)
    return hold_picture(sampler, leaped.get(),
                        *next_time >= sampler.leaped_time ? sampler.leaped_time : sampler.held_end);
  const std::optional<double> end = stated_end_reached(sampler, leaped.get());
  NOLU_TRY(hold_picture(sampler, leaped.get(), end ? sampler.leaped_time : sampler.held_end));
  if (end) sampler.held_end = *end;
  return {};
}

// The slot the held picture begins, when that slot is still to come: the one it falls
// into after a pause (the picture a still led to, however short its own length), else the
// one whose grid time it is on screen at (the first at or after its start, before its
// end); nullopt otherwise. A last frame of a run that ends right at the next grid time
// (1.96 s to 2.00 s at 10 fps) begins none, as the fps filter gives it none.
std::optional<std::int64_t> slot_the_held_picture_begins(const VideoFrameSampler& sampler) {
  if (!sampler.first_time || !(sampler.interval > 0)) return std::nullopt;
  if (const std::int64_t own = slot_of(sampler, sampler.held_time);
      sampler.held_after_pause && own >= sampler.next_slot)
    return own;
  constexpr double kEpsilon = 1e-6;
  const double from = (sampler.held_time - *sampler.first_time) / sampler.interval;
  const double slot = std::ceil(from - kEpsilon);
  if (!(slot >= static_cast<double>(sampler.next_slot)) || !(slot < 1e15)) return std::nullopt;
  const double grid_time = *sampler.first_time + slot * sampler.interval;
  if (!(grid_time < sampler.held_end - kEpsilon)) return std::nullopt;
  return static_cast<std::int64_t>(slot);
}

}  // namespace

Status sample_animation_frame(VideoFrameSampler& sampler, const AVFrame* frame) {
  NOLU_TRY(stop_when_cancelled(sampler));
  const double t = continuous_time(sampler, frame_time(sampler, frame));
  if (!sampler.first_time) sampler.first_time = t;
  NOLU_TRY(settle_leaped_picture(sampler, t));
  if (leaps_far_ahead(sampler, t)) {
    sampler.leaped.reset(av_frame_clone(frame));
    if (!sampler.leaped) return err(failure_text::kVideoFrameScaleFailed + media::av_error_text(AVERROR(ENOMEM)));
    sampler.leaped_time = t;
    return {};
  }
  return hold_picture(sampler, frame, t);
}

Status finish_animation_frames(VideoFrameSampler& sampler) {
  NOLU_TRY(settle_leaped_picture(sampler, std::nullopt));
  if (!sampler.held) return {};
  // A last picture whose slot is the end itself is dropped, as the fps filter drops it; a
  // video of one picture still gives one frame, and a picture that begins a slot keeps it.
  std::int64_t end = slot_of(sampler, sampler.held_end);
  if (sampler.handed_over == 0) end = std::max(end, sampler.next_slot + 1);
  if (const std::optional<std::int64_t> begun = slot_the_held_picture_begins(sampler)) end = std::max(end, *begun + 1);
  NOLU_TRY(hand_over_held(sampler, end));
  sampler.held.reset();
  return {};
}

namespace {

// Hands the decoding loop's pictures to sample_animation_frame, with the stream's facts
// and the scaler the loop made.
class AnimationFrameSampler final : public media::FrameSampler {
 public:
  explicit AnimationFrameSampler(VideoFrameSampler& state) : state_(state) {}
  Status sample(const media::FrameSamplingContext& context, const AVFrame* picture) override {
    state_.time_base = context.time_base;
    state_.duration = context.duration;
    state_.clock_may_restart = context.clock_may_restart;
    state_.scaler = context.scaler;
    state_.width = static_cast<std::uint32_t>(context.scaled_width);
    state_.height = static_cast<std::uint32_t>(context.scaled_height);
    state_.turn = context.turn;
    state_.interval = context.interval;
    // The pictures come already fitted to the box, met long side to long side for a turned
    // one; the per-frame fitting keeps that size rather than fitting them to the box again.
    if (state_.options.width && state_.options.height && context.target_width > 0 && context.target_height > 0) {
      state_.options.width = static_cast<std::uint32_t>(context.target_width);
      state_.options.height = static_cast<std::uint32_t>(context.target_height);
    }
    return sample_animation_frame(state_, picture);
  }
  Status finish(const media::FrameSamplingContext&) override { return finish_animation_frames(state_); }
  std::size_t kept_frames() const override {
    return state_.handed_over + (state_.held ? 1 : 0) + (state_.leaped ? 1 : 0);
  }

 private:
  VideoFrameSampler& state_;
};

AnimationFrameOptions video_road_options(const ipc::GifConversionArgs& args) {
  AnimationFrameOptions options;
  options.width = args.width;
  options.height = args.height;
  options.watermark = args.watermark ? &*args.watermark : nullptr;
  options.color_mode = args.color_mode;
  options.denoise = args.denoise.value_or(false);
  options.sharpen = args.sharpen.value_or(false);
  options.preserve_transparency = args.preserve_transparency.value_or(true);
  return options;
}

}  // namespace

job::JobResult<AnimationFrames> decode_video_frames(const job::JobEvents& events, const ipc::GifConversionArgs& args,
                                                    const FrameBudget& budget, const FrameWatermarkPainter& painter,
                                                    const AnimationFrameSink& sink) {
  VideoFrameSampler state;
  state.sink = sink;
  state.delay_ms = animation_frame_delay(args.frame_delay, args.frame_rate);
  state.interval = media::animation_frame_interval(args.frame_delay, args.frame_rate);
  state.options = video_road_options(args);
  state.events = &events;
  state.budget = budget;
  state.painter = painter;
  AnimationFrameSampler sampler(state);
  const media::VideoFramesRequest request{args.input_path, args.width, args.height, args.frame_rate, args.frame_delay};
  Status decoded = admit_watermark_mark(budget, state.options.watermark);
  if (decoded.ok()) decoded = media::decode_video_frames(request, sampler, events.cancelled);
  // The media layer stops when the job's check answers true and knows no job errors; the
  // check stays true once it has, so asking it again tells a stop from a failure.
  if (!decoded.ok() && events.is_cancelled()) return job::cancelled_error();
  NOLU_TRY(std::move(decoded));
  return std::move(state.frames);
}

namespace {

std::uint32_t delay_of(std::int64_t ticks, AVRational time_base) {
  if (ticks <= 0) return 1;
  const std::int64_t ms = av_rescale_q(ticks, time_base, AVRational{1, 1000});
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, 4294967295));
}

}  // namespace

Result<AnimationFrames> decode_animated_png_frames(const std::string& path, const FrameBudget& budget) {
  AVRational time_base{1, 1};
  media::SwsPtr scaler;
  AnimationFrames frames;
  // The decoder's pictures stay beside the frames while it decodes; what the stream probe
  // decodes before them is room the frames grow into once it is given back.
  auto opened = [&](const media::VideoStreamFacts& facts) -> Status {
    time_base = facts.time_base;
    return budget.admit_working(facts.decoder_bytes);
  };
  const media::PictureMemory probe = [&budget](std::uint64_t bytes, std::uint32_t,
                                               std::uint32_t) -> Result<media::PictureHold> {
    NOLU_TRY(budget.hold_at_least(bytes));
    return media::PictureHold();
  };
  auto take = [&](const AVFrame* frame) -> Status {
    const auto width = static_cast<std::uint32_t>(std::max(frame->width, 1));
    const auto height = static_cast<std::uint32_t>(std::max(frame->height, 1));
    NOLU_TRY(budget.admit(frames.size() + 1, width, height));
    if (!media::scalable_picture_format(frame)) return err(media::av_error_text(AVERROR_INVALIDDATA));
    scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height,
                                      static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                      AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler) return err(media::av_error_text(AVERROR(EINVAL)));
    NOLU_ASSIGN_OR_RETURN(auto picture, scale_frame_to_rgba(frame, scaler.get(), width, height));
    frames.push_back({std::move(picture), delay_of(media::compat::frame_duration(frame), time_base)});
    return {};
  };
  NOLU_TRY(media::decode_video_pictures(path, {}, opened, take, probe));
  return frames;
}

}  // namespace nolu::imaging
