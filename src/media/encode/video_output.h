// Opening the encoder and the output stream of one video track from a plan that its job
// worked out beforehand. The plan is plain data, so what each job asks of the encoder can
// be checked without a file; the opener only carries it onto FFmpeg's objects, in one
// order for every job. Runs on the calling job's thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "media/decode/display_rotation.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::media {

// Encoder options in the order they were decided; a later key replaces an earlier one.
using EncoderOptions = std::vector<std::pair<std::string, std::string>>;
void set_option(EncoderOptions& options, const std::string& key, std::string value);

// The colour description the encoder writes; the defaults are those of a fresh context.
struct VideoColour {
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  bool operator==(const VideoColour&) const = default;
};

// Fields left empty keep the fresh context's value.
struct VideoRateControl {
  std::optional<std::int64_t> bit_rate;  // bits/s
  std::optional<std::int64_t> max_rate;  // bits/s
  std::optional<int> buffer_size;        // bits
  std::optional<int> tolerance;          // bits
  bool operator==(const VideoRateControl&) const = default;
};

struct VideoEncoderPlan {
  const AVCodec* codec = nullptr;
  AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
  AVRational sample_aspect_ratio{0, 1};
  VideoColour colour;
  AVRational frame_rate{0, 1};  // what the encoder is told; 0/1 for none
  AVRational time_base{0, 1};
  // The stream's time base when the opened encoder reports none of its own.
  AVRational fallback_time_base{1, 30};
  // Written as the stream's average rate (Matroska takes its frame duration from it).
  std::optional<AVRational> stream_frame_rate;
  VideoRateControl rate_control;
  std::optional<int> thread_count;  // 0: as many as the machine has
  bool global_header = false;
  EncoderOptions options;  // entries the encoder does not take are dropped
};

// Each job's failure texts: a prefix, followed by FFmpeg's text of the error.
struct VideoOutputTexts {
  const char* no_stream;   // the output refused a stream (AVERROR_UNKNOWN)
  const char* no_encoder;  // no context, or the codec encodes no video
  int no_context_code;     // the error told for a context that could not be made
  const char* no_open;     // the encoder refused to open
};

struct VideoOutput {
  CodecContextPtr encoder;     // opened
  AVStream* stream = nullptr;  // owned by the output
  std::size_t stream_index = 0;
  AVRational time_base{1, 30};  // the stream's, as set before the header
};

// Fails with `no_encoder` + AVERROR_INVALIDDATA for a codec that is no video encoder.
// Jobs ask before they plan, so nothing they log is said of a codec they cannot use.
Status check_video_encoder_kind(const AVCodec* codec, const VideoOutputTexts& texts);

// Adds the output's next stream, opens the encoder as planned and gives the stream its
// parameters, time base, average rate and the encoder's pixel shape (WebM's VP8 and VP9
// carry none in their bitstream: the container's is the only one a player sees).
Result<VideoOutput> open_video_output(AVFormatContext* output, const VideoEncoderPlan& plan,
                                      const VideoOutputTexts& texts);

// What a video encoder plan starts from: the opened decoder of the source stream and
// that stream's timing and turn.
struct VideoSource {
  const AVCodecContext* decoder = nullptr;  // opened; not owned
  AVRational time_base{0, 1};               // the input stream's
  AVRational average_rate{0, 1};            // the input stream's avg_frame_rate
  AVRational frame_rate{0, 1};              // as compat::video_frame_rate reports it
  DisplayTurn turn;
  AVRational pixel_shape{0, 1};  // stream_pixel_shape: the container's, else the codec's
};

// The source as the jobs read it from the input stream and its opened decoder.
VideoSource video_source_of(AVFormatContext* input, AVStream* stream, const AVCodecContext* decoder);

}  // namespace nolu::media
