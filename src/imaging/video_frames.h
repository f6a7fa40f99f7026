// Frames of an animated output taken from a video: decoded, sampled on a fixed time grid,
// scaled to RGBA and prepared frame by frame; and the composed frames of an animated PNG,
// which FFmpeg's decoder gives full-size.
//
// Only frames that are kept are scaled and processed. Threads: the job's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "imaging/animation_frames.h"
#include "ipc/task_records.h"
#include "media/decode/display_rotation.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "job/job_events.h"

namespace nolu::imaging {

// Where kept frames go: appended to the sampler's list when empty, else handed over one
// by one (the writer takes them as they come, so the list never holds the whole video).
using AnimationFrameSink = std::function<Status(AnimationFrame frame)>;

// The state kept across the decoded frames of one video. Output frame k shows the source
// as it is at time t0 + k x interval (t0: the first picture's time), as FFmpeg's fps filter
// does: the last picture whose time, rounded to the nearest slot, is not after slot k. So
// pictures are dropped or repeated and the output lasts as long as the source.
struct VideoFrameSampler {
  AnimationFrames frames;
  AnimationFrameSink sink;
  AVRational time_base{1, 1};
  double interval = 0.1;           // seconds between output frames
  std::uint32_t delay_ms = 100;    // the nominal delay (the grid's delays round around it)
  double duration = 0;             // seconds; not positive when unknown (then no progress)
  bool clock_may_restart = false;  // see media/decode/clock_jumps.h
  double clock_offset = 0;         // seconds added to every picture's time after a jump
  double last_progress = 0;
  SwsContext* scaler = nullptr;         // borrowed: decoded size and format to RGBA at the output size
  std::uint32_t width = 0, height = 0;  // the scaler's output size (as stored)
  media::DisplayTurn turn;              // then turned upright
  AnimationFrameOptions options;
  const job::JobEvents* events = nullptr;
  FrameBudget budget;
  FrameWatermarkPainter painter;
  // The picture waiting for the slot after it to be known.
  media::FramePtr held;
  std::optional<double> first_time;
  double held_time = 0;
  double held_end = 0;            // the held picture's time plus its duration
  bool held_after_pause = false;  // more than a slot passed since the picture before it
  // A picture that leapt far past the held one's end, waiting for the next picture to
  // tell a real pause from a stamp flung ahead (see sample_animation_frame).
  media::FramePtr leaped;
  double leaped_time = 0;
  std::int64_t next_slot = 0;  // the first slot not yet handed over
  std::size_t handed_over = 0;
};

// The frame scaled to a packed Rgba8 picture (row strides honoured).
Result<Picture> scale_frame_to_rgba(const AVFrame* frame, SwsContext* scaler, std::uint32_t width,
                                    std::uint32_t height);

// Hands over the held picture for every slot before this picture's, then holds this one;
// reports progress up to 92 in steps of at least 0.5. A picture more than 10 s past the
// held one's end waits for the next: when that one comes after it, the pause was real
// and keeps its slots; when it comes back the leapt picture follows the held one where
// that ends. When the input ends first, the pause is real only when the container's stated
// length ends within the clock-jump rule of the leapt picture (not past it, not a leap
// beyond it); without a stated length it is not. Fails with "Task cancelled" when the job's check answers
// true, before each picture and each slot handed over.
Status sample_animation_frame(VideoFrameSampler& sampler, const AVFrame* frame);
// After the last picture: the held picture fills the slots up to its end time (the only
// picture of a video at least one).
Status finish_animation_frames(VideoFrameSampler& sampler);

// The whole video road: media::decode_video_frames (open, decode, scaler; cancellation
// checked before every packet, "Task cancelled") with sample_animation_frame keeping the frames.
// With a sink every frame goes to it and the returned list is empty.
job::JobResult<AnimationFrames> decode_video_frames(const job::JobEvents& events, const ipc::GifConversionArgs& args,
                                                    const FrameBudget& budget = {},
                                                    const FrameWatermarkPainter& painter = {},
                                                    const AnimationFrameSink& sink = {});

// Every frame of an animated PNG, composed full-size, with its own delay (at least 1 ms),
// read by media::decode_video_pictures (whose texts the errors are). Each frame joins
// `budget` before it is scaled; before any is decoded, the open's stream probe and the
// decoder's own pictures join it too.
Result<AnimationFrames> decode_animated_png_frames(const std::string& path, const FrameBudget& budget);

}  // namespace nolu::imaging
