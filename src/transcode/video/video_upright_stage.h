// Turning the decoded pictures of a rotated stream upright before they are scaled and
// encoded, as the ffmpeg program does by default: phone videos carry their turn in a
// display matrix, and an encoded output carries none, so the pictures themselves turn.
// Owned by its job and used on its thread only.
#pragma once

#include "base/result.h"
#include "media/decode/display_rotation.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::transcode {

class UprightStage {
 public:
  // `time_base` is the decoded frames' (the input stream's).
  UprightStage(media::DisplayTurn turn, AVRational time_base);

  bool active() const { return !turn_.none(); }
  const media::DisplayTurn& turn() const { return turn_; }

  // The picture turned upright (its properties kept). The filter graph is made from
  // the first picture and again when a picture's size or format changes.
  Result<media::FramePtr> turn_upright(const AVFrame* picture);

 private:
  Status rebuild(const AVFrame* picture);

  media::DisplayTurn turn_;
  AVRational time_base_;
  media::FilterGraphPtr graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int format_ = -1;
};

}  // namespace nolu::transcode
