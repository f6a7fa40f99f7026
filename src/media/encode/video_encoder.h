// Video encoder choice and encoder pixel formats.
//
// Hardware encoders: Debian's FFmpeg lists NVENC and QSV encoders on machines without the
// hardware, so being listed proves nothing. A hardware encoder counts as available only
// when a one-frame trial (open, encode one frame, flush) succeeds; each encoder is tried
// at most once per process and the answer is cached. Thread-safe.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result_records.h"

namespace nolu::media {

// Candidates by lower-cased codec name and the hardware request:
//   h264/avc: hw → h264_nvenc h264_qsv h264_amf h264_mf libx264; else libx264
//   h265/hevc: hw → hevc_nvenc hevc_qsv hevc_amf libx265; else libx265
//   vp9 → libvpx-vp9; av1 → libaom-av1 libsvtav1 av1_nvenc av1_qsv; other → the name.
std::vector<std::string> video_encoder_candidates(std::string_view lower_name, bool hardware);

// True for names of encoders that need a device (nvenc, qsv, amf, mf, videotoolbox, vaapi).
bool is_hardware_encoder_name(std::string_view name);

// The first candidate that exists (hardware ones only when their trial succeeds); else
// prints "Failed to find encoder for {name}" on standard output and returns the H.264
// encoder, which may be null. An absent name means "h264".
const AVCodec* find_video_encoder(const std::optional<std::string>& codec_name, bool hardware);

// The software encoder a job falls back to when its hardware encoder fails to open
// (the job logs its Warn line): find_video_encoder without hardware.
const AVCodec* software_video_encoder(const std::optional<std::string>& codec_name);

// Which hardware encoders work here (trial-opened, cached).
ipc::HardwareEncoderSupport detect_hardware_encoders();

// Whether the encoder can be used: software encoders always; hardware ones when their
// trial succeeds (cached per name).
bool video_encoder_usable(const AVCodec* encoder);

// The trial itself, replaceable by tests; reset_encoder_trials() forgets cached answers.
using EncoderTrial = std::function<bool(const AVCodec*)>;
EncoderTrial& encoder_trial();
bool trial_encode_one_frame(const AVCodec* encoder);
void reset_encoder_trials();

// The pixel format to open an encoder with, from the bit depth and the user's hardware
// request (not whether the encoder is a hardware one) and the encoder's published list.
// MJPEG takes the full-range form of its choice (yuvj420p, …), as JPEG pictures are full
// range: its encoder refuses limited-range YUV, and the scaler converts the values.
AVPixelFormat choose_encoder_pixel_format(std::optional<std::uint32_t> bit_depth, bool hardware,
                                          const AVCodec* encoder);
// The same choice against an explicit list (empty: not published).
AVPixelFormat choose_pixel_format_from(std::optional<std::uint32_t> bit_depth, bool hardware,
                                       std::span<const AVPixelFormat> supported);

// The frame rate to open an encoder with: `rate` itself, unless the encoder takes only
// the rates it lists (MPEG-1 and MPEG-2 refuse any other), then the nearest of those, as
// the ffmpeg program picks it (av_find_nearest_q_idx); for MPEG-1 only among its standard
// ones, the only ones its encoder opens with. A rate of 0/1 stays.
AVRational encoder_frame_rate(const AVCodec* encoder, AVRational rate);
// The same choice against an explicit list (empty: any rate).
AVRational nearest_listed_frame_rate(AVRational rate, std::span<const AVRational> listed);

}  // namespace nolu::media
