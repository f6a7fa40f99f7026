// The pictures of the converted video stream: packets into the decoder, decoded frames
// through progress, cancellation, time stamps, scaling and the optional filter graph into
// the encoder, packets into the output. Job thread only; errors are texts the stages wrap.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "transcode/video_stream.h"

namespace nolu::transcode {

// The encoder time stamp of a decoded frame with pts `pts` (nullopt: none), or nullopt
// when the frame is to be dropped: the input runs faster than the output and the frame
// lands on a tick already given. Otherwise a stamp not above the last gets last + 1
// (duplicates, jitter). Updates last_pts, last_input_pts and frame_count.
std::optional<std::int64_t> stamp_frame(VideoStreamProcessor& p, std::optional<std::int64_t> pts);

Status send_video_packet(VideoStreamProcessor& p, const AVPacket* packet);
// `output_time_base` is the output stream's after the header was written.
Status process_video_frames(VideoStreamProcessor& p, AVFormatContext* output, AVRational output_time_base);
Status send_video_decoder_eof(VideoStreamProcessor& p);
Status flush_video_filter(VideoStreamProcessor& p, AVFormatContext* output, AVRational output_time_base);
Status send_video_encoder_eof(VideoStreamProcessor& p);
Status drain_video_encoder(VideoStreamProcessor& p, AVFormatContext* output, AVRational output_time_base);

// bytes += n without wrapping.
void add_saturating(std::uint64_t& bytes, std::uint64_t n);

}  // namespace nolu::transcode
