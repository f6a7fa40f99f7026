// Frames of an animated output taken from a video: decoded, sampled at a fixed interval,
// scaled to RGBA and prepared frame by frame; and the composed frames of an animated PNG,
// which FFmpeg's decoder gives full-size.
//
// Only frames that are kept are scaled and processed. Threads: the job's own thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "imaging/animation_frames.h"
#include "ipc/task_records.h"
#include "media/display_rotation.h"
#include "media/ffmpeg_handles.h"
#include "transcode/job_events.h"

namespace nolu::imaging {

// The state kept across the decoded frames of one video.
struct VideoFrameSampler {
  AnimationFrames frames;
  AVRational time_base{1, 1};
  double next_sample_time = 0;
  double interval = 0.1;       // seconds, delay_ms / 1000
  std::uint32_t delay_ms = 100;
  double duration = 0;         // seconds; not positive when unknown (then no progress)
  double last_progress = 0;
  SwsContext* scaler = nullptr;  // borrowed: decoded size and format to RGBA at the output size
  std::uint32_t width = 0, height = 0;  // the scaler's output size (as stored)
  media::DisplayTurn turn;              // then turned upright
  AnimationFrameOptions options;
  const transcode::JobEvents* events = nullptr;
  FrameBudget budget;
  FrameWatermarkPainter painter;
};

// The frame scaled to a packed Rgba8 picture (row strides honoured).
Result<Picture> scale_frame_to_rgba(const AVFrame* frame, SwsContext* scaler, std::uint32_t width, std::uint32_t height);

// Keeps the frame when it is the first or reaches the next sample time (measured from the
// last kept frame, less 1 us), then reports progress up to 92 in steps of at least 0.5.
Status sample_animation_frame(VideoFrameSampler& sampler, const AVFrame* frame);

// The whole video road: media::decode_video_frames (open, decode, scaler; cancellation
// checked before every packet, "Task cancelled") with sample_animation_frame keeping the frames.
Result<AnimationFrames> decode_video_frames(const transcode::JobEvents& events, const ipc::GifConversionArgs& args,
                                           const FrameBudget& budget = {}, const FrameWatermarkPainter& painter = {});

// Every frame of an animated PNG, composed full-size, with its own delay (at least 1 ms),
// read by media::decode_video_pictures (whose texts the errors are).
Result<AnimationFrames> decode_animated_png_frames(const std::string& path, const FrameBudget& budget);

}  // namespace nolu::imaging
