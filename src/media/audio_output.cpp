#include "media/audio_output.h"

#include <limits>
#include <string>
#include <string_view>

#include "base/log.h"
#include "media/ffmpeg_error.h"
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

}  // namespace

Result<AudioOutput> open_audio_output(AVFormatContext* output, const AudioEncoderPlan& plan,
                                      const AudioOutputTexts& texts) {
  AudioOutput out;
  out.stream = avformat_new_stream(output, plan.codec);
  if (!out.stream) return failed(texts.no_stream, AVERROR_UNKNOWN);
  out.stream_index = output->nb_streams - 1;
  NOLU_ASSIGN_OR_RETURN(out.encoder, open_encoder(plan, texts));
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
