// Decoding every picture of a video for an animated image. The picture layer's sampler
// decides which pictures to keep (by time), scales them with the scaler made here and
// keeps the frames; this layer only opens, decodes and drains.
//
// Threads: runs on the job's own thread (the cancel check reads that thread's task).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/rational.h>
}

#include "base/result.h"

struct AVFrame;
struct SwsContext;

namespace nolu::media {

struct VideoFramesRequest {
  std::string input_path;
  std::optional<std::uint32_t> width;   // the requested box
  std::optional<std::uint32_t> height;
  std::optional<std::string> frame_rate;  // frames per second, as text
  std::optional<std::uint32_t> frame_delay;  // milliseconds
};

// What the sampler gets with every picture. The scaler turns a decoded picture (the
// decoder's format and size, each 0 taken as 1) into RGBA at target size.
struct FrameSamplingContext {
  AVRational time_base{0, 1};  // the stream's
  SwsContext* scaler = nullptr;
  int source_width = 1;
  int source_height = 1;
  int target_width = 1;
  int target_height = 1;
  std::uint32_t delay_ms = 100;
  double interval = 0.1;  // delay_ms / 1000
  double duration = 0;    // container duration in seconds; negative when unknown
};

class FrameSampler {
 public:
  virtual ~FrameSampler() = default;
  // Keeps or ignores one picture; an error ends the decoding with its text.
  virtual Status sample(const FrameSamplingContext& context, const AVFrame* picture) = 0;
  virtual std::size_t kept_frames() const = 0;
};

// Fails with "Task cancelled" when `cancelled` answers true before a packet, and with
// "未解码到可用于动画编码的视频帧" when the sampler kept nothing.
Status decode_video_frames(const VideoFramesRequest& request, FrameSampler& sampler,
                           const std::function<bool()>& cancelled);

// The frame delay: frame_delay (0 as 1), else 1000 / frame_rate (f32, truncated, at
// least 1; a rate below 1 counts as 1; an empty, unreadable or non-positive rate gives
// 100), else 100.
std::uint32_t animation_frame_delay(std::optional<std::uint32_t> frame_delay,
                                    const std::optional<std::string>& frame_rate);

// The box rule: the picture fits inside the requested box with its aspect kept; a
// computed side is rounded half away from zero, saturated and at least 1.
std::pair<std::uint32_t, std::uint32_t> animation_target_size(std::uint32_t width, std::uint32_t height,
                                                              std::optional<std::uint32_t> box_width,
                                                              std::optional<std::uint32_t> box_height);

}  // namespace nolu::media
