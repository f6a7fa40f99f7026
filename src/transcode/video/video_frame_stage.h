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
#include "media/encode/output_sink.h"
#include "transcode/video/video_decode_ahead.h"
#include "transcode/video/video_encode_stage.h"
#include "transcode/video/video_stream.h"

namespace nolu::transcode {

// How both video jobs turn a decoded frame's pts into an encoder time stamp.
struct FrameStampRule {
  AVRational input_time_base{0, 1};
  AVRational encoder_time_base{1, 30};
  std::int64_t start_pts = 0;  // input time base; subtracted from stamps at or above it
  bool drop_surplus_frames = false;
};

// The encoder time stamp of a decoded frame with pts `pts` (nullopt: none), or nullopt
// when the frame is to be dropped: the input runs faster than the output and the frame
// lands on a tick already given. Otherwise a stamp not above the last gets last + 1
// (duplicates, jitter). Updates `last_pts` (encoder time base) and `last_input_pts`.
std::optional<std::int64_t> next_frame_stamp(const FrameStampRule& rule, std::int64_t& last_pts,
                                             std::int64_t& last_input_pts, std::optional<std::int64_t> pts);

// `pts` unless it is stray (media::is_stray_picture_time against the last frame kept and
// the input's `duration_seconds`): a stray frame is stamped as one without a pts, right
// after the frame before. Followed, it would push every later frame behind it (days of
// one held picture, a pts/dts gap the muxer refuses). A stray stamp is logged at Warn.
std::optional<std::int64_t> plausible_frame_pts(const FrameStampRule& rule, std::int64_t last_input_pts,
                                                std::optional<std::int64_t> pts, double duration_seconds,
                                                const char* log_target);

// The input's frames come closer together than the output's ticks, so some must go.
bool input_outpaces_output(AVRational input_frame_rate, AVRational encoder_time_base);

// next_frame_stamp on the conversion's stream; also counts the frames kept.
std::optional<std::int64_t> stamp_frame(VideoStreamProcessor& p, std::optional<std::int64_t> pts);

Status send_video_packet(VideoStreamProcessor& p, const AVPacket* packet);
// The conversion's decoding steps, for a decoder read ahead on another thread and for the
// last pictures: sends through send_video_packet, passes over damaged pictures, fails on
// other errors ("Decode receive failed: …").
VideoDecoding conversion_video_decoding(VideoStreamProcessor& p);
// One decoded picture through progress, stamping, scaling, the filter and the encoder.
job::JobStatus handle_decoded_video_frame(VideoStreamProcessor& p, AVFrame* decoded, media::OutputSink& output,
                                          AVRational output_time_base);
// How the sink treats the encoded picture's packets: a duration of 0 or less becomes one
// frame step (without one the muxer gives the last frame none, and the output ends one
// frame early); a packet of 0 bytes is a picture the encoder did not code again (libtheora
// makes one for every repeated picture: a still, a held frame, a watermark over a pause),
// which the muxer writes as "show the last picture again", as the ffmpeg program does.
media::StreamRules conversion_video_stream_rules(const VideoStreamProcessor& p, AVRational output_time_base);

// `output_time_base` is the output stream's after the header was written.
job::JobStatus process_video_frames(VideoStreamProcessor& p, media::OutputSink& output, AVRational output_time_base);
Status send_video_decoder_eof(VideoStreamProcessor& p);
// At the end of the pictures: the frame held for the next ticks, shown until its own
// duration ends (as the fps filter at the end of its input). Nothing under source timing.
job::JobStatus send_held_video_frame(VideoStreamProcessor& p, media::OutputSink& output, AVRational output_time_base);
Status flush_video_filter(VideoStreamProcessor& p, media::OutputSink& output, AVRational output_time_base);
// The encoder's input ended and its last packets written (video_encode_stage.h).
VideoEncodeStatus finish_video_encoding(VideoStreamProcessor& p, media::OutputSink& output,
                                        AVRational output_time_base);

// bytes += n without wrapping.
void add_saturating(std::uint64_t& bytes, std::uint64_t n);

}  // namespace nolu::transcode
