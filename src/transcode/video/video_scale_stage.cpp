/*
 * Brings each picture to the encoder's size and pixel format. scale first calls fit, which keeps
 * one decision, a scaler or none, until a picture of another shape arrives. It then either lends
 * the caller's picture on untouched or converts it into a new frame that the result owns. Colour
 * range is handed to the scaler only where the target names one.
 */
#include "transcode/video/video_scale_stage.h"

#include <fmt/format.h>

#include "base/log.h"
#include "media/ffmpeg/debug_text.h"
#include "media/ffmpeg/ffmpeg_error.h"

namespace nolu::transcode {
namespace {
using media::av_error_text;
}  // namespace

VideoScaleTarget scale_target_of(const AVCodecContext* encoder) {
  return VideoScaleTarget{encoder->width, encoder->height, encoder->pix_fmt, encoder->sample_aspect_ratio,
                          encoder->color_range};
}

VideoScaleStage::VideoScaleStage(const VideoScaleRules& rules, const VideoScaleTarget& target)
    : rules_(rules), target_(target) {}

// A yuvj format implies full range by itself, so it counts even when the colour range is
// unspecified.
bool VideoScaleStage::target_names_range() const {
  return target_.color_range != AVCOL_RANGE_UNSPECIFIED ||
         media::full_range_picture(target_.format, AVCOL_RANGE_UNSPECIFIED);
}

Status VideoScaleStage::fit(const AVFrame* picture) {
  // The flag is needed beside `scaler_`, as a null scaler is also the settled answer for a picture
  // that needs no scaling.
  if (decided_ && media::picture_matches_shape(picture, shape_)) return {};
  auto shape = media::picture_scaler_shape(picture, target_.width, target_.height, target_.format);
  if (!shape.ok()) return err(rules_.texts.no_scaler + shape.error());
  // A target that names its range, or a yuvj one, gets the picture's values in that
  // range; otherwise swscale reads the range from the formats, as it always has.
  if (target_names_range()) {
    shape->source_full_range =
        media::full_range_picture(shape->source_format, static_cast<AVColorRange>(picture->color_range));
    shape->target_full_range = media::full_range_picture(target_.format, target_.color_range);
  }
  shape_ = *shape;
  decided_ = true;
  // Dropped before the shapes are compared, so a bypass cannot go on using the scaler of the
  // previous shape.
  scaler_.reset();
  if (shape->source_format == target_.format && shape->source_width == target_.width &&
      shape->source_height == target_.height) {
    log::debug(rules_.log_target, "{} scaler bypassed: src fmt={} {}x{} matches dst fmt={} {}x{}", rules_.job_tag,
               media::pixel_format_constant_name(shape->source_format), shape->source_width, shape->source_height,
               media::pixel_format_constant_name(target_.format), target_.width, target_.height);
    return {};
  }
  scaler_ = media::make_scaler(*shape);
  if (!scaler_) return err(rules_.texts.no_scaler + av_error_text(rules_.texts.refused_shape));
  return {};
}

std::string VideoScaleStage::scaling_failure(int error, const AVFrame* picture) const {
  if (rules_.texts.scaling) return rules_.texts.scaling + av_error_text(error);
  return fmt::format("Scaling failed: {} (decoded fmt={} {}x{} pts={} -> target fmt={})", av_error_text(error),
                     media::pixel_format_constant_name(static_cast<AVPixelFormat>(picture->format)), picture->width,
                     picture->height, media::debug_timestamp(picture->pts),
                     media::pixel_format_constant_name(target_.format));
}

// The result may only borrow `picture`, so the caller must keep that alive as long as the result
// is used.
Result<FittedPicture> VideoScaleStage::scale(AVFrame* picture) {
  NOLU_TRY(fit(picture));
  FittedPicture fitted;
  if (!scaler_) {
    fitted.picture_ = picture;
    return fitted;
  }
  fitted.owned_ = media::make_frame();
  AVFrame* scaled = fitted.owned_.get();
  if (!scaled) return err(scaling_failure(AVERROR(ENOMEM), picture));
  // av_frame_get_buffer sizes the planes from these three fields, so they are set first.
  scaled->format = target_.format;
  scaled->width = target_.width;
  scaled->height = target_.height;
  if (const int ret = av_frame_get_buffer(scaled, 0); ret < 0) return err(scaling_failure(ret, picture));
  const int ret =
      sws_scale(scaler_.get(), picture->data, picture->linesize, 0, picture->height, scaled->data, scaled->linesize);
  if (ret < 0) return err(scaling_failure(ret, picture));
  // sws_scale writes pixels only. Unless all properties are copied, the new frame has no pts and
  // must be stamped before it is encoded.
  if (rules_.props == ScaledPictureProps::AllOfThePicture) av_frame_copy_props(scaled, picture);
  else scaled->sample_aspect_ratio = target_.sample_aspect_ratio;
  // Comes after the copy, which would otherwise put the source picture's range back over the
  // target's.
  if (target_.color_range != AVCOL_RANGE_UNSPECIFIED) scaled->color_range = target_.color_range;
  fitted.picture_ = scaled;
  return fitted;
}

}  // namespace nolu::transcode
