// The debug forms media log lines and some error texts use:
//   optional numbers   Some(5) / None        optional texts  Some("libx264") / None
//   time stamps        AV_NOPTS_VALUE prints as None
//   sample formats     I16(Packed), F32(Planar), None
//   channel layouts    ChannelLayout { is_empty: false, channels: 2, u.mask: 3 }
//   rationals          Rational(1/44100)
//   codec ids, pixel formats: FFmpeg constant names without prefix (H264, AAC, YUV420P)
#pragma once

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include <cstdint>
#include <optional>
#include <string>

namespace nolu::media {

std::string debug_optional(const std::optional<std::int64_t>& value);
std::string debug_optional_text(const std::optional<std::string>& value);
std::string debug_timestamp(std::int64_t ts);
std::string debug_sample_format(AVSampleFormat format);
std::string debug_channel_layout(const AVChannelLayout& layout);
std::string debug_rational(AVRational r);
std::string codec_id_constant_name(AVCodecID id);
std::string pixel_format_constant_name(AVPixelFormat format);

}  // namespace nolu::media
