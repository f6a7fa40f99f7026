// The video reading layer of the native video player: one file's best video stream,
// decoded frame by frame into packed RGB at the output size (area-averaging scaler).
//
// Threads: one owner at a time (the decode thread); nothing here is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "player/video_frame_size.h"

struct AVFrame;

namespace nolu::player {

struct DecodedFrame {
  const std::uint8_t* rgb = nullptr;  // valid until the next call on the decoder
  int stride = 0;
  FrameSize size;
  std::optional<std::int64_t> best_effort_timestamp;
  std::optional<std::int64_t> pts;
};

struct DecodeFailure {
  bool end_of_input = false;  // nothing left to read or to decode
  std::string text;
};

class VideoDecoder {
 public:
  // Opens `path` (a user file) and picks its best video stream ("no video stream" when it
  // has none). With a box of two non-zero sides the pictures are fitted into it.
  static Result<std::unique_ptr<VideoDecoder>> open(const std::string& path, std::optional<FrameSize> box);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  Result<DecodedFrame, DecodeFailure> next_frame();
  Status seek_ms(std::int64_t milliseconds);
  void flush();

  FrameSize output_size() const;
  int time_base_num() const;
  int time_base_den() const;
  // The stream's duration when set and positive, else the container's, else 0 (seconds).
  double duration_seconds() const;
  bool has_audio_stream() const;

  struct State;  // FFmpeg objects, known to the implementation only

 private:
  explicit VideoDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace nolu::player
