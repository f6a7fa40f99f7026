/*
 * Decides which colour description an encoder gets from the decoder's: primaries and transfer are
 * copied, the matrix only when neither side is RGB, and the range is fitted to the output format
 * and then to what the encoder supports. One function returns the result as a value, the other
 * writes it into an encoder context.
 */
#include "transcode/video/video_colour.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <span>

#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/decode/video_decoding.h"

namespace nolu::transcode {
namespace {

bool takes_rgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

// The range is passed as unspecified so that the format alone decides.
bool is_yuvj(AVPixelFormat format) { return media::full_range_picture(format, AVCOL_RANGE_UNSPECIFIED); }

// The output format is asked first: a yuvj output is full range whatever the source says. RGB
// output or a yuvj source leaves the range open; otherwise the decoder's own range is kept.
AVColorRange output_range(const AVCodecContext* decoder, AVPixelFormat output) {
  if (is_yuvj(output)) return AVCOL_RANGE_JPEG;
  if (takes_rgb(output) || is_yuvj(decoder->pix_fmt)) return AVCOL_RANGE_UNSPECIFIED;
  return decoder->color_range;
}

// An encoder that publishes its ranges gets one of them (limited where it takes it); the
// scaler then converts the values.
AVColorRange range_the_encoder_takes(const AVCodec* codec, AVColorRange wanted) {
  const std::span<const AVColorRange> ranges = media::compat::supported_color_ranges(codec);
  // With no wish or no published list there is nothing to match, and the wanted range passes
  // through. The empty check also protects front() below.
  if (wanted == AVCOL_RANGE_UNSPECIFIED || ranges.empty()) return wanted;
  if (std::find(ranges.begin(), ranges.end(), wanted) != ranges.end()) return wanted;
  if (std::find(ranges.begin(), ranges.end(), AVCOL_RANGE_MPEG) != ranges.end()) return AVCOL_RANGE_MPEG;
  // Reached when neither the wanted nor the limited range is listed: limited wanted from an
  // encoder listing only full range gives full.
  return ranges.front();
}

}  // namespace

media::VideoColour source_colour(const AVCodecContext* decoder, const AVCodec* encoder, AVPixelFormat output) {
  media::VideoColour colour{.primaries = decoder->color_primaries, .transfer = decoder->color_trc};
  if (!takes_rgb(output) && !takes_rgb(decoder->pix_fmt)) colour.matrix = decoder->colorspace;
  colour.range = range_the_encoder_takes(encoder, output_range(decoder, output));
  return colour;
}

// Reads the encoder's codec and pixel format, so both must be set before the call.
void carry_source_colour(const AVCodecContext* decoder, AVCodecContext* encoder) {
  const media::VideoColour colour = source_colour(decoder, encoder->codec, encoder->pix_fmt);
  encoder->color_primaries = colour.primaries;
  encoder->color_trc = colour.transfer;
  // Skipped for RGB on either side, so the context keeps the matrix it already had.
  if (!takes_rgb(encoder->pix_fmt) && !takes_rgb(decoder->pix_fmt)) encoder->colorspace = colour.matrix;
  encoder->color_range = colour.range;
}

}  // namespace nolu::transcode
