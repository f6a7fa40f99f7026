// The video side of a video compression: its state (CompressVideoStream), the pure
// decisions of its encoder set-up (size, frame rate, bit rate, rate-control options) and
// the set-up itself. The frame and packet path that drives the state is in
// video_compress_frame_stage.h. The state is owned by its job and used on its thread only.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/failure_texts.h"
#include "base/result.h"
#include "ipc/task_records.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/encode/output_sink.h"
#include "media/decode/video_decoding.h"
#include "job/job_events.h"
#include "transcode/video/video_frame_stage.h"
#include "transcode/video/video_scale_stage.h"
#include "transcode/video/video_settings.h"
#include "transcode/video/video_tick_stage.h"
#include "transcode/video/video_upright_stage.h"

namespace nolu::transcode {

struct VideoCompressionRequest;

struct CompressVideoStream {
  job::JobEvents events;  // progress of this job, and its cancellation
  std::chrono::steady_clock::time_point last_progress_at;
  UprightStage upright{media::DisplayTurn{}, AVRational{1, 1}};  // rotated streams turn first
  VideoScaleStage scale;           // then the pictures fit the encoder (its target set once it is open)
  media::CodecContextPtr encoder;  // opened
  media::CodecContextPtr decoder;  // opened
  std::size_t input_stream_index = 0;
  std::size_t output_stream_index = 0;
  AVRational output_time_base{1, 30};  // the output stream's as last seen
  AVRational frame_duration{1, 30};    // one frame at the output rate, in seconds (the dts repair's step)
  FrameStampRule stamping;             // input and encoder time bases, start offset, frame dropping
  double fps = 30;
  std::uint64_t frames_encoded = 0;
  std::uint64_t damaged_packets = 0;  // passed over; a stream made only of them fails
  double last_progress = -1.0;
  double duration_seconds = 0;
  std::uint64_t bytes_written = 0;  // the output sink's count of the stream
  std::uint64_t target_bit_rate = 0;
  std::uint64_t packets_written = 0;
  std::int64_t last_pts = -1;  // encoder time base
  std::int64_t last_input_pts = AV_NOPTS_VALUE;
  media::PacketDtsRepair dts;  // its frame step is the sink's repair step (compress_video_stream_rules)
  // Present when every tick of the rate gets a picture (FrameRateChoice::every_tick): the
  // frames are chosen for the ticks instead of keeping their stamps.
  std::optional<TickStage> ticks;
};

// "N:D" with both pieces trimmed signed 32-bit decimals above 0; else none.
std::optional<AVRational> parse_aspect_ratio(const std::optional<std::string>& text);

// Frames per second from a trimmed decimal text: finite and above 0, rounded half away
// from zero, 1..2147483647. None for anything else ("abc", "inf", "0", "-5", "").
std::optional<std::int32_t> parse_compress_frame_rate(const std::optional<std::string>& text);

// From the input's size and the requested sides (each optional): both given are taken
// as they are, one given keeps the input's shape, none keeps the input's size. Every side
// is at least 1; odd sides stay odd here (see fit_size_to_pixel_format).
std::pair<std::uint32_t, std::uint32_t> compress_output_size(std::uint32_t input_width, std::uint32_t input_height,
                                                             std::optional<std::uint32_t> width,
                                                             std::optional<std::uint32_t> height);

// Bits/s: the requested kbit/s × 1000, else the input's rate, else 2,000,000; at least
// 100,000.
std::uint64_t compress_target_bit_rate(std::optional<std::uint32_t> kbps, std::int64_t decoder_bit_rate);

// Half the target, as the encoder's int field can hold it.
int compress_bit_rate_tolerance(std::uint64_t target_bit_rate);

struct CompressRatePlan {
  std::uint32_t gop = 250;
  std::uint64_t kbps = 0;  // target rounded up, at least 1
  std::string preset;
  std::string rc_detail = "none";  // the x264/x265 parameter text
  bool ts_safe_mode = false;       // the container needs B-frames off and a constant rate
  EncoderOptions options;
};

struct CompressRateInputs {
  std::string_view encoder_name;
  std::string_view output_extension;  // lower case
  std::uint64_t target_bit_rate = 0;
  std::optional<std::uint32_t> keyframe_interval;
  std::optional<std::string> preset;
  bool use_ultra_fast_speed = false;
};

// Key-frame interval, preset and the x264/x265 VBV parameters bounding the rate.
CompressRatePlan plan_compress_rate_control(const CompressRateInputs& inputs);

// libx264/libx265 for H.264/HEVC names (also with hardware requested), then the usual
// encoder choice, then the input codec's encoder.
const AVCodec* select_compress_video_encoder(const std::optional<std::string>& codec, bool hardware,
                                             AVCodecID input_codec);

// The failure texts of a compression's video decoder.
inline constexpr media::VideoDecoderTexts kCompressionVideoDecoderTexts{
    .no_context = failure_text::kVideoDecoderContextNotCreated,
    .no_decoder = failure_text::kVideoDecoderNotCreated,
    .not_video_code = AVERROR_INVALIDDATA};

// The failure texts of a compression's video encoder.
inline constexpr media::VideoOutputTexts kCompressionVideoOutputTexts{
    .no_stream = failure_text::kVideoStreamNotAdded,
    .no_encoder = failure_text::kVideoEncoderNotCreated,
    .no_context_code = AVERROR(ENOMEM),
    .no_open = failure_text::kVideoEncoderNotOpened};

struct FrameRateChoice {
  std::optional<AVRational> rate;
  AVRational time_base{1, 30};
  double fps = 30;
  // No rate was asked for: the frames keep the source's stamps on a clock fine enough for
  // them (a variable-rate recording keeps every frame where it was).
  bool source_timing = false;
  // The output is an MPEG program stream (is_mpeg_program_stream): a picture at every tick
  // of the rate, chosen as the conversion's own rate chooses them (video_tick_stage.h).
  bool every_tick = false;
};

// What a compression asks of its video encoder, and the decisions the job keeps using.
struct CompressVideoPlan {
  media::VideoEncoderPlan encoder;
  CompressRatePlan rate_control;  // its options are the encoder's
  FrameRateChoice rate;
  std::uint64_t target_bit_rate = 0;  // compress_target_bit_rate
};

// From the request, the chosen encoder, the source and the container: pixel format and
// the source's colour, the upright output size (compress_output_size fitted to the pixel
// format), the requested pixel shape or the one that keeps the picture's, the requested
// frame rate (else the source's timing; every tick of it in an MPEG program stream), the
// target rate as bit rate, maximum (with a buffer of twice it) and tolerance, and the
// rate-control options.
CompressVideoPlan plan_compress_video_encoder(const VideoCompressionRequest& args, const AVCodec* codec,
                                              const media::VideoSource& source, const AVOutputFormat* container,
                                              std::string_view output_extension);

struct CompressVideoInput {
  AVFormatContext* input;
  std::size_t stream_index;
  std::string output_extension;  // lower case
  double duration_seconds = 0;
  std::int64_t start_offset_us = 0;  // the earliest stream start of the input
};

// Opens decoder and encoder (at the upright size of a rotated stream) and adds the
// output's video stream (the first). Fails with "无法创建视频解码器上下文: …",
// "无法创建视频解码器: …", "未找到匹配的视频编码器", "无法添加视频输出流: …",
// "无法创建视频编码器: …" or "无法打开视频编码器: …". The scaler comes with the first
// picture (VideoScaleStage, with the compression's rules: "无法创建视频缩放器: …",
// "视频缩放失败: …").
Result<CompressVideoStream> set_up_compress_video_stream(const CompressVideoInput& in, AVFormatContext* output,
                                                         const VideoCompressionRequest& args, job::JobEvents events);

}  // namespace nolu::transcode
