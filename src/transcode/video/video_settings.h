// The video conversion's request, its resolved settings and the pure decisions taken
// from them: container and audio tracks, output size, frame rate and rate control.
// Nothing here touches a file; everything is a plain value owned by the caller.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ipc/task_records.h"
#include "media/encode/audio_encoder.h"
#include "media/encode/video_output.h"
#include "media/picture/picture_memory.h"

namespace nolu::transcode {

// A watermark's filter chain text (labels "in" and "out") and the memory its mark pictures
// take from the picture budget for as long as the graph holds them (empty: none counted).
struct WatermarkFilter {
  std::string description;
  media::PictureHold mark_memory;
};

// Builds the filter chain for a watermark on frames of the given size, asking `pictures`
// for what its marks decode; the watermark service supplies it. Its error fails the job's
// video set-up.
using WatermarkFilterSpec = std::function<Result<WatermarkFilter>(
    const ipc::WatermarkConfig&, std::uint32_t width, std::uint32_t height, const media::PictureMemory& pictures)>;

struct VideoConversionRequest {
  std::string input_path;
  std::string output_path;  // wanted; a free name beside it is taken
  // The container name as settled by the caller (lower-case); the job reads it as it is.
  std::string format;
  std::optional<std::string> video_encoder;
  std::optional<std::string> rc_mode;
  std::optional<std::string> resolution;
  std::optional<std::string> frame_rate;
  std::optional<std::string> preset;
  std::optional<std::string> profile;
  std::optional<std::string> tune;
  std::optional<std::vector<ipc::AudioTrackConfig>> audio_tracks;
  std::optional<std::string> audio_filter_chain;
  std::optional<std::string> audio_encoder;
  std::optional<ipc::AudioEncodingParams> default_audio_params;
  std::optional<ipc::WatermarkConfig> watermark;
  std::optional<std::uint32_t> video_bitrate;  // kbit/s
  std::optional<std::uint32_t> min_bitrate;
  std::optional<std::uint32_t> max_bitrate;
  std::optional<std::uint32_t> crf;
  std::optional<std::uint32_t> gop_size;
  std::optional<std::uint32_t> bit_depth;
  bool use_hardware_acceleration = false;
  bool use_ultra_fast_speed = false;
  // The picture as it is, where the output container holds its codec: noise reduction
  // touches only the sound. Otherwise it is encoded as usual.
  bool copy_video = false;
};

// The request of a "convert-to-video" (or video watermark) task, settled once: the queued
// task and the developer runner both take theirs from here. The format named is the
// task's as written (blank included), else the input's lower-cased extension, else "mp4";
// format = its ASCII lower case; output = the task's, else the input's folder and stem
// with the named format (media::derived_output_path, so "MKV" gives "clip.MKV"). The keys
// the job does not read are dropped. Never fails today; the Result keeps every task's
// settling alike.
Result<VideoConversionRequest> video_conversion_request(const ipc::VideoConversionArgs& args);

struct ConvertVideoSettings {
  std::string output_path;  // the path actually written
  std::string final_path;   // the name it takes once complete (logged; empty: output_path)
  std::string format;       // the request's, as settled
  std::string video_encoder;
  std::vector<media::ResolvedAudioTrack> audio_tracks;
  VideoConversionRequest request;  // the remaining fields, as given
  WatermarkFilterSpec watermark_filter;
  // The job's asks on the picture budget for what it decodes beside its own codecs (the
  // watermark's marks); empty: nothing counted.
  media::PictureMemory pictures;
};

// Takes the request's format as the container name, defaults the video encoder to "h264"
// and resolves the audio tracks.
ConvertVideoSettings resolve_output_container(VideoConversionRequest request,
                                              const std::vector<std::size_t>& audio_stream_indices);

std::vector<media::ResolvedAudioTrack> resolve_audio_tracks(const VideoConversionRequest& request,
                                                            const std::vector<std::size_t>& audio_stream_indices,
                                                            std::string_view container);

// "WxH" (lower-case x, sides trimmed, "+" allowed, both > 0) or the input size.
std::pair<int, int> resolve_output_size(int input_width, int input_height,
                                        const std::optional<std::string>& resolution);

// No 4:2:0 (or 4:2:2) encoder opens an odd size along a subsampled axis: such sides
// are rounded down to even (at least 2).
std::pair<int, int> fit_size_to_pixel_format(std::pair<int, int> size, AVPixelFormat format);

// A signed 32-bit decimal with an optional sign and nothing else.
std::optional<std::int32_t> parse_whole_i32(std::string_view text);

struct OutputFrameRate {
  AVRational rate{30, 1};
  AVRational time_base{1, 30};
  double value = 30;  // R: the requested value, kept for MPEG-2's keyframe interval
  // The source's own timing: frames keep their stamps (a variable-rate recording all of
  // them); otherwise frames are chosen for the ticks of `rate`.
  bool source_timing = false;
};

// `frame_rate` absent, "original" or the source's average rate as the media details
// write it ("25.00", "59.94"): the source's timing at the input's rate. A whole number
// is that rate; a decimal within 0.01 of N×1000/1001 is that NTSC rate, else within 0.01
// of a whole number that number, else the value over 100. Outside 1..240 (or
// unreadable) 30/1.
OutputFrameRate resolve_output_frame_rate(const std::optional<std::string>& frame_rate, AVRational input_rate,
                                          AVRational average_rate = {0, 1});

// The rate within what `codec` takes (media::encoder_frame_rate). A rate the encoder does
// not list becomes the nearest it does, with its time base, and frames are then chosen for
// its ticks, as the ffmpeg program fills a constant rate: a stream of MPEG-1/2 shows every
// frame for one tick of its rate, so the source's own stamps would play too fast.
OutputFrameRate keep_to_encoder_rates(OutputFrameRate rate, const AVCodec* codec);

using media::EncoderOptions;
using media::set_option;

struct RateControlPlan {
  std::string rc_mode;                   // "crf", "cbr" or "vbr"
  std::optional<std::uint32_t> crf;      // only for libx264/libx265 under "crf"
  std::optional<std::int64_t> bit_rate;  // bits/s set on the encoder
  EncoderOptions options;
};

struct RateControlInputs {
  std::string_view encoder_name;
  std::string_view container;
  double frame_rate_value = 30;
  std::int64_t decoder_bit_rate = 0;
};

// Rate control, bit rate and every encoder option of the converted video stream.
RateControlPlan plan_rate_control(const ConvertVideoSettings& settings, const RateControlInputs& inputs);

}  // namespace nolu::transcode
