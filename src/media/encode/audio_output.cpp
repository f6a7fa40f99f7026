#include "media/encode/audio_output.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/log_targets.h"

namespace nolu::media {
namespace {

Err<std::string> failed(const char* prefix, int code) { return err(prefix + av_error_text(code)); }

Result<CodecContextPtr> try_open_encoder(const AudioEncoderPlan& plan, const AudioOutputTexts& texts, int& code) {
  CodecContextPtr context = make_codec_context(plan.codec);
  if (!context) return failed(texts.no_open, AVERROR(ENOMEM));
  if (plan.global_header) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  context->bit_rate = plan.bit_rate;
  context->sample_rate = plan.sample_rate;
  av_channel_layout_copy(&context->ch_layout, &plan.layout.get());
  context->sample_fmt = plan.sample_format;
  context->bits_per_raw_sample = plan.bits_per_raw_sample;
  context->time_base = AVRational{1, plan.sample_rate};
  apply_audio_quality(context.get(), plan.quality);
  code = avcodec_open2(context.get(), plan.codec, nullptr);
  if (code < 0) return failed(texts.no_open, code);
  return context;
}

// A refused rate is moved out to the range in these steps, at most this far.
constexpr std::int64_t kVorbisRateStep = 1000;
constexpr std::int64_t kVorbisLowestRate = 8000;
constexpr std::int64_t kVorbisHighestRate = 512000;

// libvorbis's managed bit rate has no setup for many rate and channel combinations (32k
// stereo, 96 kHz, 8 kHz mono at 64k or more): a refused bit rate steps to the nearest one
// it takes for the layout, so the plan's size holds; only when it takes none is the file
// written in quality mode (its default quality 3 unless one was asked), as the ffmpeg
// program encodes Vorbis by default.
Result<CodecContextPtr> open_encoder(const AudioEncoderPlan& plan, const AudioOutputTexts& texts) {
  int code = 0;
  auto opened = try_open_encoder(plan, texts, code);
  const std::string_view name = plan.codec->name;
  if (opened.ok() || !plan.step_refused_vorbis_rate || code != AVERROR(EINVAL) || name != "libvorbis" ||
      plan.bit_rate == 0)
    return opened;
  // Outward from the planned rate, a step below and a step above in turn: the first rate
  // it takes is the nearest.
  AudioEncoderPlan stepped = plan;
  for (std::int64_t distance = kVorbisRateStep; distance <= kVorbisHighestRate; distance += kVorbisRateStep) {
    for (std::int64_t rate : {plan.bit_rate - distance, plan.bit_rate + distance}) {
      if (rate < kVorbisLowestRate || rate > kVorbisHighestRate) continue;
      stepped.bit_rate = rate;
      if (auto retried = try_open_encoder(stepped, texts, code); retried.ok()) {
        log::warn(kAudioEncoderLogTarget, "libvorbis refused {} bit/s at {} Hz with {} channels, using {} bit/s",
                  plan.bit_rate, plan.sample_rate, plan.layout.channels(), rate);
        return retried;
      }
    }
  }
  log::warn(kAudioEncoderLogTarget, "libvorbis refused {} bit/s at {} Hz with {} channels, using its quality mode",
            plan.bit_rate, plan.sample_rate, plan.layout.channels());
  AudioEncoderPlan quality_mode = plan;
  quality_mode.bit_rate = 0;
  return try_open_encoder(quality_mode, texts, code);
}

// The layouts to try, in order, when the encoder refuses the one planned: the standard
// layout of the same channel count (a 5.1 whose surround pair is labelled as side
// speakers, as FFmpeg's AC-3 decoder labels it, becomes the 5.1 of back speakers, the
// pair carried over by the resampler), and only then stereo. libopus lists no layouts
// but opens only the standard ones.
std::vector<ChannelLayout> layouts_to_try(const ChannelLayout& planned) {
  std::vector<ChannelLayout> layouts;
  layouts.push_back(planned);
  const int channels = planned.channels();
  ChannelLayout standard = ChannelLayout::default_for(channels);
  if (channels > 0 && av_channel_layout_compare(&standard.get(), &planned.get()) != 0)
    layouts.push_back(std::move(standard));
  if (channels > 2) layouts.push_back(ChannelLayout::default_for(2));
  return layouts;
}

std::string layout_name(const ChannelLayout& layout) {
  char name[128] = {};
  if (av_channel_layout_describe(&layout.get(), name, sizeof name) < 0) return std::to_string(layout.channels());
  return name;
}

struct OpenedEncoder {
  CodecContextPtr context;
  ChannelLayout layout;
};

Result<OpenedEncoder> open_encoder_in_a_layout_it_takes(const AudioEncoderPlan& plan, const AudioOutputTexts& texts) {
  std::optional<std::string> first_failure;
  for (ChannelLayout& layout : layouts_to_try(plan.layout)) {
    AudioEncoderPlan tried = plan;
    if (layout.channels() < plan.layout.channels())
      tried.bit_rate = plan.bit_rate * layout.channels() / std::max(plan.layout.channels(), 1);
    tried.layout = layout;
    auto opened = open_encoder(tried, texts);
    if (opened.ok()) {
      if (first_failure)
        log::info(kAudioEncoderLogTarget, "{} refused the channel layout {}, opened with {}", plan.codec->name,
                  layout_name(plan.layout), layout_name(layout));
      return OpenedEncoder{std::move(opened).value(), std::move(layout)};
    }
    if (!first_failure) first_failure = opened.error();
  }
  return err(first_failure.value_or("Operation failed: "));
}

}  // namespace

Result<AudioOutput> open_audio_output(AVFormatContext* output, const AudioEncoderPlan& plan,
                                      const AudioOutputTexts& texts) {
  AudioOutput out;
  out.stream = avformat_new_stream(output, plan.codec);
  if (!out.stream) return failed(texts.no_stream, AVERROR_UNKNOWN);
  out.stream_index = output->nb_streams - 1;
  NOLU_ASSIGN_OR_RETURN(OpenedEncoder opened, open_encoder_in_a_layout_it_takes(plan, texts));
  out.encoder = std::move(opened.context);
  out.layout = std::move(opened.layout);
  const int ret = avcodec_parameters_from_context(out.stream->codecpar, out.encoder.get());
  if (ret < 0 && texts.no_parameters) return failed(texts.no_parameters, ret);
  const AVRational encoder_time_base = out.encoder->time_base;
  out.time_base = encoder_time_base.num > 0 ? encoder_time_base : AVRational{1, plan.sample_rate};
  out.stream->time_base = out.time_base;
  return out;
}

void apply_audio_quality(AVCodecContext* encoder, std::optional<std::uint32_t> quality) {
  if (!quality) return;
  encoder->flags |= AV_CODEC_FLAG_QSCALE;
  const auto q = std::min<std::uint32_t>(*quality, std::numeric_limits<int>::max() / FF_QP2LAMBDA);
  encoder->global_quality = FF_QP2LAMBDA * static_cast<int>(q);
}

}  // namespace nolu::media
