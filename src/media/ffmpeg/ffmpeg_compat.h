// Every difference between the FFmpeg versions we build against (Debian's 5.1 and 8)
// lives here, so the rest of the media code is written once against this API.
//
// Covered: swr_alloc_set_opts2 (its layouts became const after 5.1), encoder capability lists (the 7.1+
// avcodec_get_supported_config call versus the old AVCodec fields, frame rates included), the key-frame flag
// (AV_FRAME_FLAG_KEY versus key_frame) and frame durations (AVFrame.duration versus pkt_duration), stream side
// data (AVStream versus AVCodecParameters). Code elsewhere must not touch
// avcodec_close, av_init_packet, key_frame, pkt_duration or ticks_per_frame directly.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <span>

#define NOLU_FF_HAS_SUPPORTED_CONFIG (LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100))
#define NOLU_FF_HAS_FRAME_FLAG_KEY (LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100))
#define NOLU_FF_HAS_FRAME_DURATION (LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100))
// Stream side data (display matrix and the like) moved into AVCodecParameters.
#define NOLU_FF_HAS_CODECPAR_SIDE_DATA (LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100))

namespace nolu::media::compat {

namespace detail {
// Length of a list ended by a terminator value (FFmpeg's old capability fields).
template <class T, class IsEnd>
std::span<const T> terminated_list(const T* list, IsEnd is_end) {
  if (!list) return {};
  std::size_t n = 0;
  while (!is_end(list[n])) ++n;
  return {list, n};
}

#if NOLU_FF_HAS_SUPPORTED_CONFIG
template <class T>
std::span<const T> supported_config(const AVCodec* codec, AVCodecConfig config) {
  const void* values = nullptr;
  int count = 0;
  if (!codec || avcodec_get_supported_config(nullptr, codec, config, 0, &values, &count) < 0 || !values) return {};
  return {static_cast<const T*>(values), static_cast<std::size_t>(count)};
}
#endif
}  // namespace detail

// The encoder's published lists; an empty span means "not published" (anything goes).
// The spans point into FFmpeg's static tables and stay valid for the process.
inline std::span<const AVSampleFormat> supported_sample_formats(const AVCodec* codec) {
#if NOLU_FF_HAS_SUPPORTED_CONFIG
  return detail::supported_config<AVSampleFormat>(codec, AV_CODEC_CONFIG_SAMPLE_FORMAT);
#else
  if (!codec) return {};
  return detail::terminated_list(codec->sample_fmts, [](AVSampleFormat f) { return f == AV_SAMPLE_FMT_NONE; });
#endif
}

inline std::span<const int> supported_sample_rates(const AVCodec* codec) {
#if NOLU_FF_HAS_SUPPORTED_CONFIG
  return detail::supported_config<int>(codec, AV_CODEC_CONFIG_SAMPLE_RATE);
#else
  if (!codec) return {};
  return detail::terminated_list(codec->supported_samplerates, [](int r) { return r == 0; });
#endif
}

inline std::span<const AVChannelLayout> supported_channel_layouts(const AVCodec* codec) {
#if NOLU_FF_HAS_SUPPORTED_CONFIG
  return detail::supported_config<AVChannelLayout>(codec, AV_CODEC_CONFIG_CHANNEL_LAYOUT);
#else
  if (!codec) return {};
  return detail::terminated_list(codec->ch_layouts, [](const AVChannelLayout& l) { return l.nb_channels == 0; });
#endif
}

inline std::span<const AVPixelFormat> supported_pixel_formats(const AVCodec* codec) {
#if NOLU_FF_HAS_SUPPORTED_CONFIG
  return detail::supported_config<AVPixelFormat>(codec, AV_CODEC_CONFIG_PIX_FORMAT);
#else
  if (!codec) return {};
  return detail::terminated_list(codec->pix_fmts, [](AVPixelFormat f) { return f == AV_PIX_FMT_NONE; });
#endif
}

// The frame rates the encoder takes (MPEG-1/2 list theirs); FFmpeg 8 deprecates the
// old field in favour of the supported-config call.
inline std::span<const AVRational> supported_frame_rates(const AVCodec* codec) {
#if NOLU_FF_HAS_SUPPORTED_CONFIG
  return detail::supported_config<AVRational>(codec, AV_CODEC_CONFIG_FRAME_RATE);
#else
  if (!codec) return {};
  return detail::terminated_list(codec->supported_framerates, [](AVRational r) { return r.num == 0 && r.den == 0; });
#endif
}

// The sample ranges the encoder takes (FFmpeg 7.1 and later refuse to open an encoder
// with another); FFmpeg 5.1 publishes none.
inline std::span<const AVColorRange> supported_color_ranges(const AVCodec* codec) {
#if NOLU_FF_HAS_SUPPORTED_CONFIG
  return detail::supported_config<AVColorRange>(codec, AV_CODEC_CONFIG_COLOR_RANGE);
#else
  (void)codec;
  return {};
#endif
}

inline bool frame_is_key(const AVFrame* frame) {
#if NOLU_FF_HAS_FRAME_FLAG_KEY
  return (frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
  return frame->key_frame != 0;
#endif
}

inline void set_frame_key(AVFrame* frame, bool key) {
#if NOLU_FF_HAS_FRAME_FLAG_KEY
  if (key) frame->flags |= AV_FRAME_FLAG_KEY;
  else frame->flags &= ~AV_FRAME_FLAG_KEY;
#else
  frame->key_frame = key ? 1 : 0;
#endif
}

inline std::int64_t frame_duration(const AVFrame* frame) {
#if NOLU_FF_HAS_FRAME_DURATION
  return frame->duration;
#else
  return frame->pkt_duration;
#endif
}

inline void set_frame_duration(AVFrame* frame, std::int64_t duration) {
#if NOLU_FF_HAS_FRAME_DURATION
  frame->duration = duration;
#else
  frame->pkt_duration = duration;
#endif
}

// The frame rate of a video stream. Decoders of 5.1 often report none, and a decoder's
// time_base is no frame duration there (ticks_per_frame; 1/sample-rate for audio), so
// when the decoder has no rate the stream decides: av_guess_frame_rate weighs
// r_frame_rate, avg_frame_rate and the codec. Time stamps are rescaled from the stream's
// time base, never from the decoder's.
inline AVRational video_frame_rate(AVFormatContext* input, AVStream* stream, const AVCodecContext* decoder) {
  if (decoder && decoder->framerate.num > 0 && decoder->framerate.den > 0) return decoder->framerate;
  return av_guess_frame_rate(input, stream, nullptr);
}

// Copies a stream's side data to another stream. Where it lives in the codec parameters,
// avcodec_parameters_copy has already carried it; before that it sits on the stream and
// a stream copy drops it (a rotated video would lose its rotation). Returns 0 or an
// AVERROR code.
inline int copy_stream_side_data(AVStream* to, const AVStream* from) {
#if NOLU_FF_HAS_CODECPAR_SIDE_DATA
  (void)to;
  (void)from;
  return 0;
#else
  for (int i = 0; i < from->nb_side_data; ++i) {
    const AVPacketSideData& sd = from->side_data[i];
    uint8_t* data = av_stream_new_side_data(to, sd.type, sd.size);
    if (!data) return AVERROR(ENOMEM);
    std::memcpy(data, sd.data, sd.size);
  }
  return 0;
#endif
}

// The stream's side data of one type, or nullptr.
inline const AVPacketSideData* stream_side_data(const AVStream* stream, AVPacketSideDataType type) {
#if NOLU_FF_HAS_CODECPAR_SIDE_DATA
  return av_packet_side_data_get(stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, type);
#else
  for (int i = 0; i < stream->nb_side_data; ++i)
    if (stream->side_data[i].type == type) return &stream->side_data[i];
  return nullptr;
#endif
}

// swr_alloc_set_opts2 with const layouts on every version (5.1 declares them mutable but
// only reads them).
inline int swr_alloc_set_opts2(SwrContext** swr, const AVChannelLayout* out_layout, AVSampleFormat out_format,
                               int out_rate, const AVChannelLayout* in_layout, AVSampleFormat in_format, int in_rate) {
  return ::swr_alloc_set_opts2(swr, const_cast<AVChannelLayout*>(out_layout), out_format, out_rate,
                               const_cast<AVChannelLayout*>(in_layout), in_format, in_rate, 0, nullptr);
}

}  // namespace nolu::media::compat
