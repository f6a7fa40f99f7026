// Decoding every picture of a video stream: the one decoding loop for animated images,
// used for the frames of a video (through a sampler that decides which pictures to keep,
// by time, and scales them with the scaler made here) and for every composed frame of an
// animated PNG. This layer only opens, decodes and drains.
//
// Threads: runs on the caller's thread (a job's: its cancel check reads that thread's task).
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
#include "media/decode/display_rotation.h"
#include "media/picture/picture_memory.h"

struct AVFrame;
struct SwsContext;

namespace nolu::media {

struct VideoFramesRequest {
  std::string input_path;
  std::optional<std::uint32_t> width;  // the requested box
  std::optional<std::uint32_t> height;
  std::optional<std::string> frame_rate;     // frames per second, as text
  std::optional<std::uint32_t> frame_delay;  // milliseconds
};

// What the sampler gets with every picture. The scaler turns a decoded picture (the
// picture's own format and size) into RGBA at the scaled size, the target size before
// the stream's display turn; the sampler then turns it upright to the target size.
struct FrameSamplingContext {
  AVRational time_base{0, 1};  // the stream's
  SwsContext* scaler = nullptr;
  DisplayTurn turn;
  int source_width = 1;  // the first picture's, upright
  int source_height = 1;
  int target_width = 1;  // upright
  int target_height = 1;
  int scaled_width = 1;  // as stored
  int scaled_height = 1;
  std::uint32_t delay_ms = 100;
  double interval = 0.1;           // seconds between output frames, exact (1 / frame rate)
  double duration = 0;             // container duration in seconds; negative when unknown
  bool clock_may_restart = false;  // the container's clock may jump (see VideoStreamFacts)
};

class FrameSampler {
 public:
  virtual ~FrameSampler() = default;
  // Keeps or ignores one picture; an error ends the decoding with its text.
  virtual Status sample(const FrameSamplingContext& context, const AVFrame* picture) = 0;
  virtual std::size_t kept_frames() const = 0;
  // After the last picture: hands over what the sampler still holds.
  virtual Status finish(const FrameSamplingContext&) { return {}; }
};

// What is known of the chosen stream before its first picture.
struct VideoStreamFacts {
  AVRational time_base{0, 1};  // the stream's
  int width = 1;               // the decoder's picture size, each 0 taken as 1
  int height = 1;
  int pixel_format = -1;           // the decoder's AVPixelFormat (may be none before a picture)
  DisplayTurn turn;                // what makes the stream's pictures upright
  AVRational pixel_shape{0, 1};    // stream_pixel_shape; 0/1 when the stream names none
  double duration = 0;             // container duration in seconds; negative when unknown
  bool clock_may_restart = false;  // see media/decode/clock_jumps.h
  // What the decoder holds of its pictures while it decodes: the pictures it keeps, each of
  // its size in its layout (decoded_picture_bytes, decoder_pictures_held).
  std::uint64_t decoder_bytes = 0;
};

// Opens input_path (the open itself stops when `cancelled` answers true), picks the best
// video stream and decodes it to the end: `opened` gets the stream's facts once, `take`
// every picture (valid only during the call) in decoding order. The first error of either
// ends the decoding with its text. Fails with "Task cancelled" when `cancelled` (may be
// empty) answers true before a packet; decoder failures are FFmpeg's texts with this
// layer's prefixes ("无法打开输入文件: ", "未找到视频流", "创建视频解码器失败: ", …).
// The open's stream probe asks `memory` for the pictures it decodes (media/files/media_io.h);
// the decoder's own are `opened`'s to count, before any packet is decoded.
Status decode_video_pictures(const std::string& input_path, const std::function<bool()>& cancelled,
                             const std::function<Status(const VideoStreamFacts&)>& opened,
                             const std::function<Status(const AVFrame*)>& take, const PictureMemory& memory = {});

// decode_video_pictures with a scaler to RGBA at the box size (bilinear; a box side of 0
// fails with "创建缩放器失败: invalid target size WxH") and every picture handed to
// `sampler`. GIF and APNG have no pixel shape of their own, so the box is filled with the
// picture as it is shown (square_pixel_size of the stream's pixel shape, else the
// picture's), upright. Fails with "Task cancelled" when `cancelled` answers true before a packet, and with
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
// The exact time between generated frames, in seconds: frame_delay ms (0 as 1), else
// 1 / max(frame_rate, 1) for a finite positive rate, else 0.1. Frames are placed on this
// grid, so 30 fps gives delays of 33, 33, 34 ms rather than 33 ms that drift.
double animation_frame_interval(std::optional<std::uint32_t> frame_delay, const std::optional<std::string>& frame_rate);

std::pair<std::uint32_t, std::uint32_t> animation_target_size(std::uint32_t width, std::uint32_t height,
                                                              std::optional<std::uint32_t> box_width,
                                                              std::optional<std::uint32_t> box_height);

}  // namespace nolu::media
