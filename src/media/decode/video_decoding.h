// Opening the decoder of a file's best video stream and converting decoded pictures,
// shared by the media card, the thumbnail frame, animation frames and the image reader.
//
// Threads: the objects belong to the caller's thread; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/decode/stream_decoder.h"

namespace nolu::media {

struct VideoDecoder {
  int stream_index = -1;
  AVStream* stream = nullptr;  // owned by the input
  CodecContextPtr context;
};

// av_find_best_stream for video; -1 when the input has none.
int best_video_stream(AVFormatContext* input);

// open_stream_decoder for a video stream (the media-type step reports as the decoder's).
Result<VideoDecoder, DecoderOpenError> open_video_decoder(AVFormatContext* input, int stream_index);

// The failure texts of a video job's decoder: each prefix is followed by FFmpeg's
// description of the error.
struct VideoDecoderTexts {
  const char* no_context;  // no context, or the stream's parameters would not go into it
  const char* no_decoder;  // no decoder for the codec, it would not open, or it is not video
  int not_video_code;      // the error told for an opened decoder that decodes no video
};

// The decoder of a video job's stream: packet times in the stream's time base, and the
// job's share of the machine's threads (video_job_decoder_threads).
Result<CodecContextPtr> open_video_job_decoder(const AVStream* stream, const VideoDecoderTexts& texts);

// What one decoded picture of `format` and width x height takes; a format not known yet
// (a decoder before its first picture) counts as 16-bit 4:4:4, the most a common decoder
// gives. A side below 1 counts as 1.
std::uint64_t decoded_picture_bytes(AVPixelFormat format, int width, int height);

// How many pictures a decoder of `codec` holds at once while it decodes: one for a codec
// whose every picture stands alone (a still picture's, intra-only), else the references a
// stream keeps and the picture it hands out.
std::uint64_t decoder_pictures_held(AVCodecID codec);

// A packed 8-bit RGB picture, rows top to bottom without padding.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3
};

// Copies an RGB24 picture; pixels whose bytes lie beyond linesize[0] * height stay black.
RgbImage frame_to_rgb_image(const AVFrame* frame);

// A decoded picture converted to `format` at its own size, by a scaler made for it.
// Errors: "Scaling failed: " and the cause.
Result<FramePtr> picture_in_format(const AVFrame* picture, AVPixelFormat format);
// The same as packed RGB (an alpha channel dropped).
Result<RgbImage> picture_as_rgb24(const AVFrame* picture);

// Scales `source` with a scaler made for (source_width, source_height, source_format):
// a picture of another size or format fails with AVERROR_INPUT_CHANGED's description.
// `target` gets a buffer (alignment 32) of the target format and size unless it already
// has one, which must then match (else AVERROR_OUTPUT_CHANGED's description).
struct ScalerShape {
  int source_width = 0;
  int source_height = 0;
  AVPixelFormat source_format = AV_PIX_FMT_NONE;
  int target_width = 0;
  int target_height = 0;
  AVPixelFormat target_format = AV_PIX_FMT_NONE;
  // Full-range (0-255) samples on either side; a yuvj format is full whatever these say.
  // Equal ranges are left as they are; a limited source written full is stretched, a
  // full one written limited squeezed.
  bool source_full_range = false;
  bool target_full_range = false;
};
Status scale_picture(SwsContext* scaler, const ScalerShape& shape, const AVFrame* source, AVFrame* target);

// A scaler for the shape; none when either side has no picture or a format swscale
// cannot take (swscale asserts on AV_PIX_FMT_NONE instead of failing).
SwsPtr make_scaler(const ScalerShape& shape);

// Whether a picture's samples are full range: its range says so, or its format is yuvj.
bool full_range_picture(AVPixelFormat format, AVColorRange range);

// The format a decoded picture claims, when swscale can read it; nullopt for
// AV_PIX_FMT_NONE or anything else it does not know.
std::optional<AVPixelFormat> scalable_picture_format(const AVFrame* picture);

// The scaler's shape from a decoded picture to the target: scalers are made from the
// first picture (and again when one differs), never from the decoder before a picture,
// whose format is still unknown on a cut-off file. Fails with AVERROR_INVALIDDATA's
// description for a picture of unknown format or without size.
Result<ScalerShape> picture_scaler_shape(const AVFrame* picture, int target_width, int target_height,
                                         AVPixelFormat target_format);

// Whether `picture` still fits the shape its scaler was made for.
bool picture_matches_shape(const AVFrame* picture, const ScalerShape& shape);

}  // namespace nolu::media
