/*
 * Opens a decoder in a fixed order: find the codec, fill a context from the stream's parameters,
 * apply the options, open, then check the medium. Each failure carries the step it happened in.
 */
#include "media/decode/stream_decoder.h"

#include <algorithm>
#include <thread>

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/picture/image_pixels.h"

namespace nolu::media {
namespace {

Err<DecoderOpenError> decoder_open_failure(DecoderOpenError::Step step, int code) {
  return Err{DecoderOpenError{step, code, av_error_text(code)}};
}

}  // namespace

Result<CodecContextPtr, DecoderOpenError> open_stream_decoder(const AVStream* stream, const DecoderOptions& options) {
  using Step = DecoderOpenError::Step;
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  CodecContextPtr context = make_codec_context(codec);
  if (!context) return decoder_open_failure(Step::Context, AVERROR(ENOMEM));
  if (const int ret = avcodec_parameters_to_context(context.get(), stream->codecpar); ret < 0)
    return decoder_open_failure(Step::Context, ret);
  if (!codec || !av_codec_is_decoder(codec)) return decoder_open_failure(Step::Decoder, AVERROR_DECODER_NOT_FOUND);
  // Set before the open, so that the decoder has the time base from its start.
  if (options.stream_packet_time_base) context->pkt_timebase = stream->time_base;
  context->thread_count = options.thread_count;
  // A size past the limit fails as the decoder reads it, before a picture is allocated.
  context->max_pixels = kDecoderPixelLimit;
  if (const int ret = avcodec_open2(context.get(), codec, nullptr); ret < 0)
    return decoder_open_failure(Step::Decoder, ret);
  // On a mismatch the opened context is released by its handle as the function returns.
  if (options.media_type && context->codec_type != *options.media_type)
    return decoder_open_failure(Step::MediaType, AVERROR_INVALIDDATA);
  return context;
}

int video_job_decoder_threads() {
  // FFmpeg's own automatic count stops at 16 as well.
  constexpr int kMost = 16;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // 24 cores give 12 threads and 64 give 16. hardware_concurrency() may return 0 when the count is
  // unknown, which gives 2.
  return std::clamp(cores / 2, 2, kMost);
}

}  // namespace nolu::media
