// Fitting a video job's decoded (and turned) pictures to its encoder's pixel format and
// size, for the conversion and the compression alike. The scaler is decided at the first
// picture, never from the decoder (which may not know its pixel format before one), and
// again whenever a picture's size or format differs from the one it was made for; a
// picture that already matches the target passes as it is. Where the two jobs differ
// (their texts and log lines, and which of the picture's properties a scaled copy takes)
// that is a VideoScaleRules, not a second stage.
//
// Owned by its job and used on the job's thread only.
#pragma once

#include <string>

#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/decode/video_decoding.h"

namespace nolu::transcode {

// The pictures the encoder takes.
struct VideoScaleTarget {
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVRational sample_aspect_ratio{0, 1};
  // The encoder's sample range. Named (or a yuvj format), it decides the values: a
  // full-range picture keeps its own in a full-range target, a limited one is stretched to
  // it, and the other way round. Unnamed, swscale reads the ranges from the formats (a
  // yuvj picture becomes limited) and a scaled copy keeps the picture's label.
  AVColorRange color_range = AVCOL_RANGE_UNSPECIFIED;
};

// The target of an opened encoder: its size, pixel format, pixel shape and sample range.
VideoScaleTarget scale_target_of(const AVCodecContext* encoder);

// Which of the decoded picture's properties a scaled copy takes. A picture that passes
// unscaled keeps all of its own either way.
enum class ScaledPictureProps {
  // Every one (av_frame_copy_props): time stamps, pixel shape, colour description,
  // interlacing and side data such as captions reach the encoder as decoded.
  AllOfThePicture,
  // Only the target's pixel shape; the job stamps the copy itself.
  TargetAspectOnly,
};

// The prefixes of a job's own failure texts.
struct VideoScaleTexts {
  const char* no_scaler = "";  // no scaler fits the picture; followed by FFmpeg's description
  // The error whose description follows no_scaler when swscale takes no such shape.
  int refused_shape = 0;
  // A scaling that failed, followed by FFmpeg's description; null: "Scaling failed: " with
  // the picture's format, size and stamp and the target's format after it.
  const char* scaling = nullptr;
};

struct VideoScaleRules {
  const char* log_target = "";
  const char* job_tag = "";  // starts the Debug line of a bypass: "convert_video scaler bypassed: …"
  ScaledPictureProps props = ScaledPictureProps::AllOfThePicture;
  VideoScaleTexts texts;
};

// A picture for the encoder: the scaled copy it owns, or the picture given to
// VideoScaleStage::scale itself when that already matched (then valid as long as it).
class FittedPicture {
 public:
  AVFrame* get() const { return picture_; }
  bool scaled() const { return owned_ != nullptr; }

 private:
  friend class VideoScaleStage;
  media::FramePtr owned_;
  AVFrame* picture_ = nullptr;
};

class VideoScaleStage {
 public:
  // A stage without a target: every picture fails with the rules' no_scaler text. A job
  // gives it its encoder's target once the encoder is open.
  VideoScaleStage() = default;
  VideoScaleStage(const VideoScaleRules& rules, const VideoScaleTarget& target);

  // `picture` in the target's format and size. A picture whose size or format differs
  // from the last one's decides the scaler anew (the bypass logged at Debug). Fails with
  // the rules' no_scaler text (a picture without size or of a format swscale does not
  // read) or their scaling text.
  Result<FittedPicture> scale(AVFrame* picture);

 private:
  Status fit(const AVFrame* picture);
  bool target_names_range() const;
  std::string scaling_failure(int error, const AVFrame* picture) const;

  VideoScaleRules rules_;
  VideoScaleTarget target_;
  media::SwsPtr scaler_;  // absent: pictures pass unscaled
  bool decided_ = false;
  media::ScalerShape shape_;  // what the scaler (or the bypass) was decided for
};

}  // namespace nolu::transcode
