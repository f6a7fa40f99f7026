/*
 * Copies a decoder's colour description to an encoder, leaving out what a conversion would make
 * untrue; the encoder's pixel format must be set first, since the rules read it.
 */
#include "transcode/video_colour.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/video_decoding.h"

namespace nolu::transcode {
namespace {

bool takes_rgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

bool is_yuvj(AVPixelFormat format) { return media::full_range_picture(format, AVCOL_RANGE_UNSPECIFIED); }

AVColorRange output_range(const AVCodecContext* decoder, AVPixelFormat output) {
  // Tested first: a full-range output format settles the range, whatever the source declares.
  if (is_yuvj(output)) return AVCOL_RANGE_JPEG;
  if (takes_rgb(output) || is_yuvj(decoder->pix_fmt)) return AVCOL_RANGE_UNSPECIFIED;
  return decoder->color_range;
}

}  // namespace

void carry_source_colour(const AVCodecContext* decoder, AVCodecContext* encoder) {
  encoder->color_primaries = decoder->color_primaries;
  encoder->color_trc = decoder->color_trc;
  // The matrix describes YUV samples, so it is not carried when either side is RGB.
  if (!takes_rgb(encoder->pix_fmt) && !takes_rgb(decoder->pix_fmt)) encoder->colorspace = decoder->colorspace;
  encoder->color_range = output_range(decoder, encoder->pix_fmt);
}

}  // namespace nolu::transcode
