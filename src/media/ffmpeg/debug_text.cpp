/*
 * Renders FFmpeg values as fixed text: optional values as Some(...) or None, and codec and pixel
 * formats as their enum constants' names without the prefix. The functions share no state, and
 * each result depends on its argument alone.
 */
#include "media/ffmpeg/debug_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/pixdesc.h>
}

#include <string_view>

#include <fmt/format.h>

#include "base/text.h"

namespace nolu::media {

std::string debug_optional(const std::optional<std::int64_t>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

std::string debug_optional_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : "None";
}

// Zero is a real timestamp and gives Some(0); only FFmpeg's no-timestamp marker gives None.
std::string debug_timestamp(std::int64_t ts) { return ts == AV_NOPTS_VALUE ? "None" : fmt::format("Some({})", ts); }

std::string debug_sample_format(AVSampleFormat format) {
  std::string_view base;
  // Folding planar formats onto their packed twins lets one case serve both; the layout is then
  // asked of the original format. AV_SAMPLE_FMT_FLTP matches the FLT case and gives F32(Planar).
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: base = "U8"; break;
    case AV_SAMPLE_FMT_S16: base = "I16"; break;
    case AV_SAMPLE_FMT_S32: base = "I32"; break;
    case AV_SAMPLE_FMT_S64: base = "I64"; break;
    case AV_SAMPLE_FMT_FLT: base = "F32"; break;
    case AV_SAMPLE_FMT_DBL: base = "F64"; break;
    default: return "None";
  }
  return fmt::format("{}({})", base, av_sample_fmt_is_planar(format) ? "Planar" : "Packed");
}

// The mask shares a union with a custom layout's channel map pointer, so it is read only for
// native order and printed as 0 otherwise. Native stereo gives channels: 2, u.mask: 3.
std::string debug_channel_layout(const AVChannelLayout& layout) {
  return fmt::format("ChannelLayout {{ is_empty: {}, channels: {}, u.mask: {} }}",
                     layout.nb_channels == 0 ? "true" : "false", layout.nb_channels,
                     layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0);
}

std::string debug_rational(AVRational r) { return fmt::format("Rational({}/{})", r.num, r.den); }

std::string codec_id_constant_name(AVCodecID id) {
  // Where FFmpeg's short name is not the enum constant's name.
  switch (id) {
    case AV_CODEC_ID_NONE: return "NONE";
    case AV_CODEC_ID_SMPTE_KLV: return "SMPTE_KLV";
    case AV_CODEC_ID_MPEG2VIDEO: return "MPEG2VIDEO";
    case AV_CODEC_ID_MPEG1VIDEO: return "MPEG1VIDEO";
    default: break;
  }
  // avcodec_get_name never returns null, so no check is needed; h264 becomes H264.
  return text::ascii_upper(avcodec_get_name(id));
}

std::string pixel_format_constant_name(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_NONE: return "NONE";
    case AV_PIX_FMT_GRAY8: return "GRAY8";
    case AV_PIX_FMT_MONOWHITE: return "MONOWHITE";
    case AV_PIX_FMT_MONOBLACK: return "MONOBLACK";
    default: break;
  }
  // FFmpeg returns null for a value outside its format table, which then reads as NONE.
  const char* name = av_get_pix_fmt_name(format);
  return name ? text::ascii_upper(name) : "NONE";
}

}  // namespace nolu::media
