// Which decoded picture stands for a video in its thumbnail and card. Many videos fade
// in from black or open on a blank title, so pictures that are almost uniformly dark or
// flat are passed over for a while (a tenth of the video, at most 10 s); the first one
// after them is taken, or the very first picture when every one in that time looked blank.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::media {

// Almost one colour, or almost black, judged on a small grey copy. A picture that
// cannot be judged (unknown format) counts as not blank.
bool picture_looks_blank(const AVFrame* picture);

// How long blank pictures are passed over: a tenth of the duration, at most 10 s
// (10 s when the duration is unknown, i.e. not above 0).
double poster_search_seconds(double duration_seconds);

class PosterFramePicker {
 public:
  // `time_base` and `start_pts` are the stream's (start AV_NOPTS_VALUE: none).
  PosterFramePicker(AVRational time_base, std::int64_t start_pts, double search_seconds);

  // Offers the next decoded picture; true when it is the one (take() gives it).
  bool offer(FramePtr picture);
  // The chosen picture; the first offered when none was chosen; empty when none came.
  FramePtr take();

 private:
  double seconds_of(const AVFrame* picture) const;

  AVRational time_base_;
  std::int64_t start_pts_;
  double search_seconds_;
  FramePtr first_;
  FramePtr chosen_;
};

}  // namespace nolu::media
