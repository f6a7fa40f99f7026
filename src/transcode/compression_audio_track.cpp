/*
 * Re-encodes one audio stream as part of a video compression. Set-up picks an encoder, plans its
 * settings from the request and the opened decoder, adds the output stream and builds the
 * resampler and FIFO. After the header the time base is synced, then packets go through one by
 * one, and finishing drains what is still buffered. These steps share one CompressAudioStream; its
 * time base and frame step must agree with the muxer before the sink rules are read or a packet is
 * written. Decoding and encoding are left to the common audio stage chain, which gets its rules,
 * texts and packet writer from here.
 */
#include "transcode/compression_audio_track.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/log.h"
#include "base/text.h"
#include "media/encode/audio_encoder.h"
#include "media/ffmpeg/debug_text.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/encode/encoder_lookup.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/sound/sample_fifo.h"
#include "media/decode/stream_decoder.h"
#include "transcode/audio_track.h"
#include "transcode/log_targets.h"
#include "transcode/video/video_compress_frame_stage.h"

namespace nolu::transcode {
namespace {

using media::av_error_text;
using media::ChannelLayout;

constexpr media::AudioOutputTexts kCompressionAudioOutputTexts{.no_stream = failure_text::kAudioStreamNotAdded,
                                                               .no_open = failure_text::kAudioEncoderNotOpened,
                                                               .no_parameters = nullptr};

// The order of the names is the order of preference. Null means that none of them has a stable
// encoder, and callers go on to their next choice.
const AVCodec* first_found(std::span<const std::string_view> names) {
  for (std::string_view name : names)
    if (const AVCodec* c = media::find_stable_encoder_by_name(name)) return c;
  return nullptr;
}

// Compares exactly, like is_webm_audio_name below, so the caller has to lower-case first: "MP4"
// would not match.
bool is_mp4_family_extension(std::string_view lower) { return lower == "mp4" || lower == "m4v" || lower == "mov"; }

bool is_webm_audio_name(std::string_view lower) {
  return lower == "opus" || lower == "libopus" || lower == "vorbis" || lower == "libvorbis";
}

bool lists_format(std::span<const AVSampleFormat> formats, AVSampleFormat f) {
  return std::find(formats.begin(), formats.end(), f) != formats.end();
}

// Picks from the formats the encoder lists. 24 bits ask for S32, as FFmpeg has no 24-bit sample
// format; other depths, or none, ask for S16. If that is not listed, float comes before 16 bits.
// An encoder with S16 and FLT thus gets S16 by default but FLT for a 24-bit request, and one with
// FLTP alone gets FLTP either way.
Result<AVSampleFormat> choose_compress_sample_format(const AVCodec* encoder, std::optional<std::uint32_t> bit_depth) {
  const auto formats = media::compat::supported_sample_formats(encoder);
  if (formats.empty()) return err(failure_text::kNoSampleFormat);
  const bool deep = bit_depth && (*bit_depth == 24 || *bit_depth == 32);
  if (deep && lists_format(formats, AV_SAMPLE_FMT_S32)) return AV_SAMPLE_FMT_S32;
  if (!deep && lists_format(formats, AV_SAMPLE_FMT_S16)) return AV_SAMPLE_FMT_S16;
  for (AVSampleFormat f : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16})
    if (lists_format(formats, f)) return f;
  // Reached when the encoder lists none of the formats above, for example only S32 without a deep
  // request.
  return formats.front();
}

// A count of zero or less is treated as mono, so a layout with at least one channel comes out.
ChannelLayout default_layout(int channels) { return ChannelLayout::default_for(std::max(1, channels)); }

// A layout of unspecified order has a channel count but no speaker positions. It is replaced by
// the default for that count, so two channels become stereo and the resampler knows what it maps
// from.
ChannelLayout source_layout_of(const AVCodecContext* decoder) {
  const AVChannelLayout& l = decoder->ch_layout;
  return l.order == AV_CHANNEL_ORDER_UNSPEC ? default_layout(l.nb_channels) : ChannelLayout(l);
}

// Without a requested count the source's layout is kept as it is, speaker positions included. The
// limit of 64 is applied before the cast, so a huge unsigned count cannot turn into a negative
// int.
ChannelLayout wanted_layout(std::optional<std::uint32_t> channels, const ChannelLayout& source) {
  if (!channels) return source;
  // FFmpeg's default layouts for 1 and 2 channels are mono (front centre) and stereo.
  return ChannelLayout::default_for(static_cast<int>(std::min<std::uint32_t>(*channels, 64)));
}

// As the conversion chooses (media::choose_channel_layout): the wanted layout, else the
// source's, else the listed one with the most channels not above the wanted count, so 5.1
// stays 5.1 (AAC lists the back-speaker form of it).
ChannelLayout choose_compress_layout(const AVCodec* encoder, std::optional<std::uint32_t> channels,
                                     const ChannelLayout& source) {
  const ChannelLayout wanted = wanted_layout(channels, source);
  ChannelLayout chosen = media::choose_channel_layout(encoder, wanted.get(), source.get());
  // The encoder and the resampler both need named positions, so an unspecified result falls back
  // to the default for the source's channel count.
  if (chosen.get().order == AV_CHANNEL_ORDER_UNSPEC) chosen = default_layout(source.channels());
  return chosen;
}

Result<media::CodecContextPtr> open_audio_decoder(const AVStream* stream) {
  auto decoder = media::open_stream_decoder(stream, media::DecoderOptions{.stream_packet_time_base = true});
  if (decoder.ok()) return std::move(decoder).value();
  const media::DecoderOpenError& e = decoder.error();
  // The step that failed selects the prefix, so the message tells a decoder context that could not
  // be created from a failure at another step.
  const char* prefix = e.step == media::DecoderOpenError::Step::Context ? failure_text::kAudioDecoderContextNotCreated
                                                                        : failure_text::kAudioDecoderNotCreated;
  return err(prefix + e.text);
}

// Reads the target fields of the track, so it may only be called once set-up has filled them. The
// given layout is shown only if the opened encoder reports none.
void log_audio_init(const CompressAudioStream& a, const AVCodecContext* d, const ChannelLayout& chosen) {
  const AVCodecContext* e = a.track.encoder.get();
  const ChannelLayout& shown = e->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC ? a.track.target_layout : chosen;
  log::info(kCompressVideoLogTarget,
            "compress_video audio init: codec={} src_rate={} src_channels={} src_format={} src_bitrate={} dst_rate={} "
            "dst_channels={} dst_layout={} dst_format={} target_bitrate={}",
            e->codec->name, d->sample_rate, d->ch_layout.nb_channels, media::debug_sample_format(d->sample_fmt),
            d->bit_rate, a.track.target_sample_rate, shown.channels(), media::debug_channel_layout(shown.get()),
            media::debug_sample_format(a.track.target_sample_format), a.track.target_bit_rate);
}

}  // namespace

// Tries the requested name, then a list built from container and input codec, and last a lookup by
// codec id. A requested encoder that is not found is no error: the search goes on as if none had
// been named. Null is returned only when the last lookup fails too.
const AVCodec* select_compress_audio_encoder(const std::optional<std::string>& requested, AVCodecID input_codec,
                                             std::string_view container) {
  const std::string lower_container = text::ascii_lower(container);
  const bool webm = lower_container == "webm";
  if (requested) {
    const std::string lower = text::ascii_lower(*requested);
    // WebM holds only Opus and Vorbis sound, so another requested name is dropped with a warning.
    // A request for "mp3" in WebM goes on to the WebM list below and takes libopus if it is
    // present.
    if (!webm || is_webm_audio_name(lower)) {
      // "opus" and "vorbis" also name FFmpeg's experimental encoders: the libraries first.
      if (const AVCodec* c = first_found(media::audio_encoder_candidates(lower))) return c;
      if (const AVCodec* c = media::find_stable_encoder_by_name(*requested)) return c;
    } else {
      log::warn(kVideoTranscodeLogTarget,
                "compress_video audio codec '{}' incompatible with webm container, fallback to webm-compatible codec",
                *requested);
    }
  }
  // The views refer to string literals and to the static name from avcodec_get_name, so no text
  // has to be kept alive here.
  std::vector<std::string_view> candidates;
  if (webm) candidates = {"libopus", "opus", "libvorbis", "vorbis"};
  const std::string_view input_name = avcodec_get_name(input_codec);
  const bool opus_or_vorbis = input_codec == AV_CODEC_ID_OPUS || input_codec == AV_CODEC_ID_VORBIS;
  // Must stay ahead of the two lines below. An Opus source going into MP4 gives the list aac,
  // libfdk_aac, libopus, opus, so it becomes AAC where such an encoder exists; going into MKV the
  // list is just libopus, opus.
  if (opus_or_vorbis && is_mp4_family_extension(lower_container))
    candidates.insert(candidates.end(), {"aac", "libfdk_aac"});
  if (input_codec == AV_CODEC_ID_OPUS) candidates.push_back("libopus");
  if (input_codec == AV_CODEC_ID_VORBIS) candidates.push_back("libvorbis");
  if (input_name == "mp3") candidates.insert(candidates.end(), {"libmp3lame", "libshine", "mp3"});
  if (input_name == "aac") candidates.insert(candidates.end(), {"aac", "libfdk_aac", "aac_at"});
  // Covers codecs whose encoder bears the codec's own name, such as flac. The lookup by id after
  // it also finds encoders that go by another name.
  candidates.push_back(input_name);
  if (const AVCodec* c = first_found(candidates)) return c;
  return media::find_stable_encoder(input_codec);
}

// Takes the requested rate, else the decoder's, else 128000, and then applies the lower limits
// before the encoder's cap. The cap comes last, so its result is what the encoder is given.
std::int64_t compress_audio_bit_rate(std::optional<float> kbps, std::int64_t decoder_bit_rate,
                                     std::string_view encoder_name, int channels, int sample_rate) {
  std::int64_t v = 128000;
  if (kbps) {
    const float bits = std::roundf(std::max(*kbps, 1.0f) * 1000.0f);
    constexpr float kMax = static_cast<float>(std::numeric_limits<std::int64_t>::max());
    // As a float, the largest int64 rounds up to 2^63, which no longer fits, so only values
    // strictly below it are cast. The negated test also sends NaN to the maximum, where a plain >=
    // would let it through to the cast.
    v = !(bits < kMax) ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(bits);
  } else if (decoder_bit_rate > 0) {
    v = decoder_bit_rate;
  }
  // Everything up to 32000 ends at 32000. A request of 0.5 kbps is first raised to 1, giving 1000,
  // and becomes 32000 here; 32001 stays.
  if (v < 32001) v = 32000;
  if (encoder_name == "ac3") {
    // A 5.1 track asked for at 192 kbps is raised to 384000, and a stereo one at 96 kbps to
    // 128000.
    const std::int64_t floor = channels >= 3 ? 384000 : 128000;
    if (v < floor) {
      log::warn(kCompressVideoLogTarget,
                "compress_video audio bitrate raised for ac3 compatibility: {} -> {} (channels={})", v, floor,
                channels);
      v = floor;
    }
  }
  const std::int64_t capped = media::cap_lossy_bit_rate(encoder_name, v, sample_rate, channels);
  // Only a rate that was asked for is reported as changed; a derived one is adjusted silently.
  if (kbps && capped != v)
    log::warn(kCompressVideoLogTarget, "compress_video audio bitrate {} is not one {} takes, using {}", v, encoder_name,
              capped);
  return capped;
}

// Only works out values and opens nothing. The decoder must already be open, because its rate,
// layout and bit rate fill in whatever the request leaves out.
Result<media::AudioEncoderPlan> plan_compress_audio_encoder(const ipc::AudioEncodingParams& params,
                                                            const AVCodec* encoder, const AVCodecContext* decoder,
                                                            const AVOutputFormat* container) {
  if (encoder->type != AVMEDIA_TYPE_AUDIO) return err(failure_text::kEncoderNotAudio);
  media::AudioEncoderPlan plan;
  plan.codec = encoder;
  NOLU_ASSIGN_OR_RETURN(plan.sample_format, choose_compress_sample_format(encoder, params.bit_depth));
  // Limited before the cast, so a requested rate above the int range stays positive.
  const int wanted_rate = params.sample_rate ? static_cast<int>(std::min<std::uint32_t>(*params.sample_rate, INT32_MAX))
                                             : decoder->sample_rate;
  plan.sample_rate = media::nearest_listed_sample_rate(media::compat::supported_sample_rates(encoder), wanted_rate);
  plan.layout = choose_compress_layout(encoder, params.channels, source_layout_of(decoder));
  // Containers such as MP4 keep the codec's header in the file's own header, not in the packets.
  // The encoder has to know this before it is opened.
  plan.global_header = (container->flags & AVFMT_GLOBALHEADER) != 0;
  // Must follow the rate and the layout, since the limits depend on the planned values and not on
  // the source's: 5.1 sound mixed down to stereo for ac3 has the lower limit of 128000.
  plan.bit_rate = compress_audio_bit_rate(params.bitrate, decoder->bit_rate, encoder->name, plan.layout.channels(),
                                          plan.sample_rate);
  plan.quality = params.quality;
  return plan;
}

// Expects a valid stream index and an output whose header is not yet written, as it adds a stream.
// Steps that fail return before the next one starts, but a stream already added to the output is
// not taken back here.
Result<CompressAudioStream> set_up_compress_audio_stream(AVFormatContext* input, std::size_t stream_index,
                                                         AVFormatContext* output,
                                                         const std::optional<ipc::AudioTrackConfig>& track,
                                                         std::string_view container) {
  const AVStream* in_stream = input->streams[stream_index];
  const AVCodecID input_codec = in_stream->codecpar->codec_id;
  // Without a track configuration the parameters are empty, so codec, rate, layout and bit rate
  // are derived from the source.
  const ipc::AudioEncodingParams params = track ? track->encoding : ipc::AudioEncodingParams{};
  const AVCodec* encoder = select_compress_audio_encoder(params.codec, input_codec, container);
  // Without a requested codec, a choice the container cannot hold (PCM in MP4, …) gives
  // way to the container's own default.
  if (!params.codec && encoder)
    encoder = media::encoder_the_container_holds(encoder, output->oformat, AVMEDIA_TYPE_AUDIO);
  if (!encoder) return err(failure_text::kNoAudioEncoder + media::codec_id_constant_name(input_codec));

  CompressAudioStream a;
  a.track.input_stream_index = stream_index;
  NOLU_ASSIGN_OR_RETURN(a.track.decoder, open_audio_decoder(in_stream));
  const AVCodecContext* d = a.track.decoder.get();
  NOLU_ASSIGN_OR_RETURN(const media::AudioEncoderPlan plan,
                        plan_compress_audio_encoder(params, encoder, d, output->oformat));
  // Compares the channels wanted with those planned. The second call further down compares the
  // plan with the layout the opened encoder settled on, so a loss at either point is logged.
  media::warn_fewer_channels(kCompressVideoLogTarget, stream_index,
                             wanted_layout(params.channels, source_layout_of(d)).channels(), plan.layout,
                             encoder->name);
  NOLU_ASSIGN_OR_RETURN(media::AudioOutput opened,
                        media::open_audio_output(output, plan, kCompressionAudioOutputTexts));
  a.track.output_stream_index = opened.stream_index;
  a.track.encoder = std::move(opened.encoder);
  const AVCodecContext* e = a.track.encoder.get();
  AVStream* out_stream = opened.stream;
  const int rate = plan.sample_rate;
  const AVSampleFormat format = plan.sample_format;
  const ChannelLayout& layout = opened.layout;
  media::warn_fewer_channels(kCompressVideoLogTarget, stream_index, plan.layout.channels(), layout, encoder->name);
  a.track.target_bit_rate = plan.bit_rate;
  a.track.target_sample_rate = static_cast<std::uint32_t>(rate);
  a.track.target_sample_format = format;
  a.track.target_layout = layout;
  log_audio_init(a, d, layout);
  a.track.encoder_time_base = opened.time_base;
  a.output_time_base = a.track.encoder_time_base;
  // Encoders that accept frames of varying length report 0. The FIFO still needs a size to cut to,
  // so 1024 samples are used.
  a.track.frame_size = e->frame_size != 0 ? e->frame_size : 1024;
  // The frame length in stream ticks: 1024 samples at 1/48000 make 1024 ticks in a 1/48000 stream,
  // or 21 in a 1/1000 stream. It is provisional until sync_compress_audio_time_base has seen the
  // header's result.
  restart_packet_dts(a.dts, av_rescale_q(a.track.frame_size, a.track.encoder_time_base, out_stream->time_base));

  // The source side is what the decoder reports before any frame is decoded. The target side uses
  // the opened encoder's layout and not the planned one; the FIFO below is created with the same
  // format, layout and rate, so samples pass from one to the other unchanged.
  const media::AudioFormat from{d->sample_fmt, source_layout_of(d), d->sample_rate};
  const media::AudioFormat to{format, layout, rate};
  auto resampler = media::create_resampler_with_code(from, to);
  if (!resampler.ok()) return err(failure_text::kResamplerNotCreated + av_error_text(resampler.error()));
  a.track.resampler = std::move(resampler).value();
  log::info(kCompressVideoLogTarget, "compress_video audio encoder runtime: frame_size={} encoder_time_base={}/{}",
            a.track.frame_size, e->time_base.num, e->time_base.den);
  NOLU_ASSIGN_OR_RETURN(media::SampleFifo fifo,
                        media::SampleFifo::create(format, layout.get(), a.track.target_sample_rate));
  a.track.fifo.emplace(std::move(fifo));  // a lossy encoder: the float FIFO
  return a;
}

// Call after the header is written and before the first packet. If the time base did not change,
// nothing is touched. If it went from 1/48000 to 1/1000, a 1024-sample frame step is worked out
// anew as 21; keeping 1024 would make one frame count as more than a second.
void sync_compress_audio_time_base(CompressAudioStream& a, const AVFormatContext* output) {
  const std::optional<AVRational> tb =
      changed_stream_time_base(output, a.track.output_stream_index, a.output_time_base);
  if (!tb) return;
  const AVRational old = a.output_time_base;
  a.output_time_base = *tb;
  restart_packet_dts(a.dts, av_rescale_q(a.track.frame_size, a.track.encoder_time_base, *tb));
  log::info(kCompressVideoLogTarget,
            "compress_video audio ost_time_base synced after header: old={}/{} new={}/{} frame_step_ost={}", old.num,
            old.den, tb->num, tb->den, a.dts.frame_step);
}

// Reports the planned settings, not measurements: the time base is the encoder's and may differ
// from the stream's, and the bit rate is the target. A track without an encoder is named
// "unknown".
ipc::MediaStreamInfo describe_compress_audio_stream(const CompressAudioStream& a) {
  ipc::MediaStreamInfo info;
  info.index = a.track.output_stream_index;
  info.codec_type = "audio";
  info.codec_name = a.track.encoder && a.track.encoder->codec ? a.track.encoder->codec->name : "unknown";
  info.time_base = fmt::format("{}/{}", a.track.encoder_time_base.num, a.track.encoder_time_base.den);
  // The field has 16 bits, so the mask keeps the conversion explicit.
  info.channels = static_cast<std::uint16_t>(a.track.target_layout.channels() & 0xFFFF);
  info.sample_rate = a.track.target_sample_rate;
  info.bit_rate = a.track.target_bit_rate;
  return info;
}

namespace {

// Counted in frame steps, not ticks: with a step of 1024 at 48 kHz, eight steps are 8192 ticks,
// about 171 ms.
constexpr int kAudioDtsWindowSteps = 8;

}  // namespace

// The frame step is copied into the rules, so take them after sync_compress_audio_time_base; rules
// taken earlier would keep the old step for both the repair and the missing durations.
media::StreamRules compress_audio_stream_rules(const CompressAudioStream& a) {
  media::StreamRules rules;
  rules.repair_frame_step = a.dts.frame_step;
  rules.repair_window_steps = kAudioDtsWindowSteps;
  rules.missing_duration = a.dts.frame_step;
  rules.empty = media::EmptyPackets::HeaderUpdates;
  return rules;
}

namespace {

constexpr AudioStageTexts kCompressAudioTexts{.send_packet = failure_text::kAudioPacketSendFailed,
                                              .rebuild = failure_text::kResamplerNotRebuilt,
                                              .resample = failure_text::kResampleFailed,
                                              .resample_retry = failure_text::kResampleRetryFailed,
                                              .send_frame = failure_text::kAudioFrameSendFailed,
                                              .send_eof = failure_text::kAudioEndFailed};

// Contexts keep a pointer to these rules, and the rules one to the texts. Both therefore stand at
// namespace scope, where they outlive any context.
constexpr AudioStageRules kCompressAudioRules{ResamplerRebuild::OnInputChange, FirstFramePlacement::SinceStart,
                                              FifoTail::AsLeft, &kCompressAudioTexts};

void log_audio_packet(const CompressAudioStream& a, const AVPacket* p) {
  // Keeps long jobs from flooding the log: counts 3, 200 and 400 give a line, 4 and 199 do not.
  if (a.packets_written > 3 && a.packets_written % 200 != 0) return;
  log::info(kCompressVideoLogTarget,
            "compress_video audio packet: idx={} size={} pts={} dts={} duration={} total_audio_bytes={}",
            a.packets_written, p->size, media::debug_timestamp(p->pts), media::debug_timestamp(p->dts), p->duration,
            a.track.bytes_written);
}

Status write_compress_audio_packets(CompressAudioStream& a, media::OutputSink& sink) {
  const EncodedPacketTarget target{.stream_index = a.track.output_stream_index,
                                   .encoder_time_base = a.track.encoder_time_base,
                                   .failure = failure_text::kAudioPacketWriteFailed,
                                   .hand_over = a.hand_over};
  // The callback holds the stream by reference, so a log line shows the counters as they stand
  // when it is called.
  return write_repaired_packets(a.track.encoder.get(), sink, target, a.packets_written, a.track.bytes_written,
                                [&a](const AVPacket* p) { log_audio_packet(a, p); });
}

// `step` on the stage chain, with the compression's rules and its packet writer.
template <typename Step>
Status on_chain(CompressAudioStream& a, media::OutputSink& sink, Step step) {
  const std::function<Status()> writer = [&a, &sink] { return write_compress_audio_packets(a, sink); };
  AudioTrackContext ctx{a.track, &sink, a.output_time_base, nullptr, a.hand_over};
  ctx.rules = &kCompressAudioRules;
  ctx.packet_writer = &writer;
  return step(ctx);
}

}  // namespace

// A new context is built for each packet from the stream's current fields, so a time base synced
// after the header applies from the first packet on. Whatever must last between packets is kept in
// the stream.
Status process_compress_audio_packet(CompressAudioStream& a, const AVPacket* packet, media::OutputSink& sink) {
  return on_chain(a, sink, [packet](AudioTrackContext& ctx) { return process_audio_track_packet(ctx, packet); });
}

// Call once, after the last packet and before the sink is finished. The trailer is left to the
// caller, so other streams of the same output can still be written.
Status finish_compress_audio(CompressAudioStream& a, media::OutputSink& sink) {
  // The decoder's and the resampler's buffered samples are the end of the sound: they
  // go out like the rest (upsampling leaves a few milliseconds in the resampler).
  NOLU_TRY(on_chain(a, sink, [](AudioTrackContext& ctx) { return finish_audio_track(ctx); }));
  log::info(kCompressVideoLogTarget,
            "compress_video audio summary: packets={} bytes={} avg_packet_bytes={} target_bitrate={}",
            a.packets_written, a.track.bytes_written,
            a.packets_written == 0 ? 0 : a.track.bytes_written / a.packets_written, a.track.target_bit_rate);
  return {};
}

}  // namespace nolu::transcode
