// The black picture an input without video gets: one encoder and output stream set up
// before the header, one black frame re-sent with new time stamps after the input was
// read. Job thread only.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>

#include "base/result.h"
#include "ipc/media_records.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "job/job_events.h"
#include "transcode/video/video_settings.h"

namespace nolu::media {
class OutputSink;
}

namespace nolu::transcode {

struct BlackVideoEncoder {
  media::CodecContextPtr encoder;  // opened
  std::size_t stream_index = 0;
  AVRational time_base{1, 30};
  AVRational frame_rate{30, 1};  // whole frames per second
  int width = 0;
  int height = 0;
};

// Frames per second of the black track: a signed whole number, else 30 (absent, empty,
// "original", a lone sign, anything else). No range check.
std::int32_t black_track_frame_rate(const std::optional<std::string>& frame_rate);

// ceil(duration × fps); 0 for a duration of 0 or below and for NaN, saturating.
std::int64_t black_frame_total(double duration_seconds, double fps);

// Black for any pixel format, inside each plane: luma and RGB 0, chroma at the middle of
// its depth, alpha at its maximum.
void fill_black(AVFrame* frame);

// The black picture's encoder: the conversion's encoder choice and pixel format at the
// requested size of a 1920x1080 picture, a whole frame rate (black_track_frame_rate) on
// its own clock, 500 kbit/s under "crf" (else the requested rate) and a preset.
media::VideoEncoderPlan plan_black_video_encoder(const ConvertVideoSettings& settings, const AVCodec* codec,
                                                 const AVOutputFormat* container);

Result<BlackVideoEncoder> set_up_black_video_stream(AVFormatContext* output, const ConvertVideoSettings& settings);

// Writes the black picture through the sink (made after the header) and returns the
// bytes written. Checks cancellation ("Task cancelled") and sends progress at every 30th
// frame and once per second of picture.
job::JobResult<std::uint64_t> encode_black_frames(BlackVideoEncoder& black, media::OutputSink& sink,
                                                  double duration_seconds, const job::JobEvents& events);

ipc::MediaStreamInfo black_video_stream_info(const BlackVideoEncoder& black, const ConvertVideoSettings& settings);

}  // namespace nolu::transcode
