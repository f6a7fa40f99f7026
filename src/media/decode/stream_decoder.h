// Opening the decoder of one input stream: the one way every job, probe and player
// opens a decoder, so that time base, threads and the media-type check are chosen in
// the open, not re-written beside it.
//
// Threads: the context belongs to the caller's thread.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::media {

// Which step of opening a decoder failed, FFmpeg's error code and its description.
struct DecoderOpenError {
  enum class Step {
    Context,    // no context, or the stream's parameters would not go into it
    Decoder,    // no decoder for the codec, or it would not open
    MediaType,  // the opened decoder is not of the medium asked for
  };
  Step step = Step::Context;
  int code = 0;
  std::string text;
};

struct DecoderOptions {
  // Checked once the decoder is open.
  std::optional<AVMediaType> media_type{};
  // Packet times in the stream's time base: decoders that stamp frames (audio skip
  // samples, best-effort times) read it.
  bool stream_packet_time_base = false;
  // FFmpeg's default is one; 0 lets the decoder use as many as the machine has.
  int thread_count = 1;
};

// Threads for the decoder of a video job, which decodes on a thread of its own ahead of an
// encoder that wants the cores as well: half the machine, at least two. Frame threads beyond
// that keep no encoder fed faster and cost hand-over work and cache the encoder would use
// (measured on 720p to 4K jobs, also with the fastest x264 preset). Decoding is the same
// picture for picture whatever the count.
int video_job_decoder_threads();

// A context from the stream's parameters, the decoder of its codec opened with no options
// but the program's pixel limit (kDecoderPixelLimit, media/picture/image_pixels.h).
Result<CodecContextPtr, DecoderOpenError> open_stream_decoder(const AVStream* stream, const DecoderOptions& options);

}  // namespace nolu::media
