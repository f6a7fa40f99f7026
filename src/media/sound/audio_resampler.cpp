/*
 * Builds initialised libswresample contexts. The decoder and frame entry points each describe
 * their input as an AudioFormat, replacing a channel layout of unspecified order, and hand it with
 * the target to create_resampler, which turns the error code of create_resampler_with_code into
 * text.
 */
#include "media/sound/audio_resampler.h"

extern "C" {
#include <libavutil/opt.h>
}

#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_error.h"

namespace nolu::media {
namespace {

Err<std::string> resampler_failed(int code) { return err("Operation failed: " + av_error_text(code)); }

}  // namespace

ChannelLayout specified_layout_or_default(const AVChannelLayout& layout) {
  // A layout of unspecified order carries only a channel count, so the count alone picks the
  // replacement.
  if (layout.order != AV_CHANNEL_ORDER_UNSPEC) return ChannelLayout(layout);
  return ChannelLayout::default_for(layout.nb_channels);
}

Result<Resampler, int> create_resampler_with_code(const AudioFormat& input, const AudioFormat& output) {
  SwrContext* raw = nullptr;
  int ret = compat::swr_alloc_set_opts2(&raw, &output.layout.get(), output.sample_format, output.sample_rate,
                                        &input.layout.get(), input.sample_format, input.sample_rate);
  // Owned before ret is checked, so every return below frees whatever context raw holds.
  SwrPtr swr(raw);
  if (ret < 0) return Err<int>{ret};
  Dictionary no_options;
  ret = av_opt_set_dict(swr.get(), no_options.address());
  if (ret < 0) return Err<int>{ret};
  // Comes after the options, since swr_init is what puts them into effect; the context cannot
  // convert before it.
  ret = swr_init(swr.get());
  if (ret < 0) return Err<int>{ret};
  return Resampler{std::move(swr), input, output};
}

Result<Resampler> create_resampler(const AudioFormat& input, const AudioFormat& output) {
  auto created = create_resampler_with_code(input, output);
  if (!created.ok()) return resampler_failed(created.error());
  return std::move(created).value();
}

Result<Resampler> create_decoder_resampler(const AVCodecContext* decoder, AVSampleFormat target_format,
                                           const AVChannelLayout& target_layout, int target_rate) {
  // Takes the decoder's fields as they stand at this call; a later change in its output needs a
  // new resampler.
  AudioFormat input{decoder->sample_fmt, specified_layout_or_default(decoder->ch_layout), decoder->sample_rate};
  AudioFormat output{target_format, ChannelLayout(target_layout), target_rate};
  return create_resampler(input, output);
}

Result<Resampler> create_audio_resampler(const AVFrame* frame, int fallback_rate, AVSampleFormat target_format,
                                         const AVChannelLayout& target_layout, int target_rate) {
  AudioFormat input{static_cast<AVSampleFormat>(frame->format), specified_layout_or_default(frame->ch_layout),
                    frame->sample_rate != 0 ? frame->sample_rate : fallback_rate};
  // Unlike the input's, the target layout gets no default for an unspecified order.
  AudioFormat output{target_format, ChannelLayout(target_layout), target_rate};
  return create_resampler(input, output);
}

}  // namespace nolu::media
