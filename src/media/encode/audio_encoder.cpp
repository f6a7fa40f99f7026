/*
 * Chooses, plans and opens the encoder of one audio track, together with the steps between the
 * source's decoder and that encoder. The codec comes first: a requested name, else one matching
 * the source's codec and the container. plan_audio_encoder then derives depth, rate, layout,
 * sample format and bit rate, where later choices read earlier ones. set_up_audio_encoder_stream
 * carries the plan out on real streams and, once the encoder is open, builds the resampler, filter
 * graph and fifo from the encoder's own values rather than the plan's. The small choosers return
 * values and keep no state, so only the set-up has an order of side effects to respect.
 */
#include "media/encode/audio_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <span>

#include "base/log.h"
#include "base/text.h"
#include "media/sound/audio_filter_graph.h"
#include "media/encode/encoder_lookup.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/log_targets.h"
#include "media/decode/stream_decoder.h"
#include "media/ffmpeg/time_rescale.h"
#include "media/sound/sound_formats.h"

namespace nolu::media {
namespace {

Err<std::string> operation_failed(int code) { return err("Operation failed: " + av_error_text(code)); }

// The order of `names` is the order of preference. An empty list gives null, which lets
// resolve_audio_encoder go on to its next way of looking.
const AVCodec* first_encoder_by_name(std::span<const std::string_view> names) {
  for (auto name : names)
    if (const AVCodec* codec = find_stable_encoder_by_name(name)) return codec;
  return nullptr;
}

bool is_opus_or_vorbis(AVCodecID id) { return id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_VORBIS; }

// Compares FFmpeg's muxer names exactly; a null format or name counts as not MP4. "ipod" is the
// muxer for M4A files.
bool is_mp4_like(const AVOutputFormat* format) {
  const std::string_view name = format && format->name ? format->name : "";
  return name == "mp4" || name == "mov" || name == "ipod";
}

// Significant bits a sample keeps: the integer width, or the float's mantissa.
int sample_precision_bits(AVSampleFormat format) {
  // Planar formats count like their packed twins, so FLTP is 24 as FLT is. FLT thus ranks above
  // S16 (16) but below S32 (32), although FLT and S32 both take four bytes.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT: return 24;
    case AV_SAMPLE_FMT_DBL: return 53;
    default: return av_get_bytes_per_sample(format) * 8;
  }
}

// False for an empty list. Callers test for emptiness themselves, because an encoder that lists no
// rates is treated as taking any.
bool lists_rate(std::span<const int> rates, int rate) {
  return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

// Narrow-band speech is the AMR format's one channel at its one rate.
const SoundLimits& narrow_band_limits() { return sound_format("amr").limits; }

// Without a request the listed rate nearest to the input's is taken. A requested rate the encoder
// does not list is not rounded to a neighbour: the input's rate is used if listed, else the first
// listed one. With {48000, 24000} and a request for 44100, an input of 24000 gives 24000 and an
// input of 22050 gives 48000. Narrow band overrides the track's own rate.
int choose_sample_rate(const AVCodec* encoder, const ResolvedAudioTrack& track, int input_rate, bool narrow_band) {
  auto rates = compat::supported_sample_rates(encoder);
  if (!track.sample_rate && !narrow_band) return nearest_listed_sample_rate(rates, input_rate);
  int rate = narrow_band ? narrow_band_limits().min_sample_rate : static_cast<int>(*track.sample_rate);
  if (!rates.empty() && !lists_rate(rates, rate)) rate = lists_rate(rates, input_rate) ? input_rate : rates.front();
  return rate;
}

// A codec whose descriptor carries both properties counts as not lossless, because the id alone
// does not tell which mode is in use. An id without a descriptor counts as not lossless too.
bool is_lossless_codec(AVCodecID id) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  return descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS) && !(descriptor->props & AV_CODEC_PROP_LOSSY);
}

// The deeper sibling of a 16-bit PCM codec, or AV_CODEC_ID_NONE.
AVCodecID deeper_pcm(AVCodecID id, int depth) {
  const bool s24 = depth == 24;
  // Depth 0, meaning no wish, ends here as well, so callers may pass it unchecked.
  if (depth != 24 && depth != 32) return AV_CODEC_ID_NONE;
  if (id == AV_CODEC_ID_PCM_S16LE) return s24 ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S32LE;
  if (id == AV_CODEC_ID_PCM_S16BE) return s24 ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S32BE;
  return AV_CODEC_ID_NONE;
}

// A channel count replaces the source's arrangement with the default one for that number, even if
// the source already has as many channels; only a track without a count keeps the input layout
// itself.
ChannelLayout wanted_layout(const ResolvedAudioTrack& track, const ChannelLayout& input, bool narrow_band) {
  if (narrow_band) return ChannelLayout::default_for(narrow_band_limits().max_channels);
  if (!track.channels) return input;
  if (*track.channels == 1) return ChannelLayout::default_for(1);
  if (*track.channels == 2) return ChannelLayout::default_for(2);
  return ChannelLayout::default_for(static_cast<int>(*track.channels));
}

// Limits an encoder checks when it opens without publishing them in its lists: the
// Windows Media encoders take at most two channels at up to 48 kHz.
struct UnlistedLimits {
  int max_channels = 0;  // 0: none
  int max_rate = 0;
};

// Both Windows Media encoders check the WMA format's limits.
UnlistedLimits unlisted_limits(const AVCodec* encoder) {
  const std::string_view name = encoder->name;
  if (name != "wmav1" && name != "wmav2") return {};
  const SoundLimits& wma = sound_format("wma").limits;
  return {wma.max_channels, wma.max_sample_rate};
}

// Applied after the choice from the encoder's list, since that list does not show this limit:
// 96000 for wmav2 becomes 48000. A limit of 0 leaves the rate alone.
int within_rate_limit(const AVCodec* encoder, int rate) {
  const int max_rate = unlisted_limits(encoder).max_rate;
  return max_rate != 0 && rate > max_rate ? max_rate : rate;
}

// A layout within the limit is returned as it is, arrangement included; only a larger one is
// replaced by the default layout of the greatest allowed count, such as six channels by stereo.
ChannelLayout within_channel_limit(const AVCodec* encoder, ChannelLayout layout) {
  const int max_channels = unlisted_limits(encoder).max_channels;
  if (max_channels == 0 || layout.channels() <= max_channels) return layout;
  return ChannelLayout::default_for(max_channels);
}

// MP3 encoders take no rate below the MP3 format's lowest.
int apply_mp3_rate_floor(const AVCodec* encoder, int rate) {
  const int floor = sound_format("mp3").limits.min_sample_rate;
  if (std::string_view(encoder->name).find("mp3") == std::string_view::npos || rate >= floor) return rate;
  auto rates = compat::supported_sample_rates(encoder);
  // A rate under the floor goes up to 44100, not to the floor itself, when the encoder lists 44100
  // or lists nothing; otherwise it stays.
  return rates.empty() || lists_rate(rates, 44100) ? 44100 : rate;
}

// MPEG-1 layer II rates, and the lower ones of MPEG-2's half sample rates.
constexpr std::array<int, 14> kMp2Rates = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
// Both tables must stay in ascending order: the scan in nearest_mp2_bit_rate keeps the last entry
// that fits.
constexpr std::array<int, 14> kMp2HalfRateRates = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// Rounds down to the highest table entry not above bit_rate. 200000 gives 192000 at 44100 Hz and
// 160000 at 22050 Hz. A rate below the whole table gets its first entry, so 20000 at 44100 Hz
// becomes 32000.
std::int64_t nearest_mp2_bit_rate(std::int64_t bit_rate, int sample_rate) {
  const auto& table = sample_rate < 32000 ? kMp2HalfRateRates : kMp2Rates;
  std::int64_t chosen = table.front() * 1000LL;
  for (int kbps : table)
    if (kbps * 1000LL <= bit_rate) chosen = kbps * 1000LL;
  return chosen;
}

// Turns microseconds into ticks of time_base, dropping the fraction: 1500000 in 1/44100 is 66150.
// A time base with a zero part gives no offset instead of a division by zero.
std::int64_t start_offset_in(AVRational time_base, std::int64_t offset_us) {
  if (offset_us == 0 || time_base.num == 0 || time_base.den == 0) return 0;
  return rescale(offset_us, AVRational{1, 1000000}, time_base, Rounding::TowardZero);
}

Result<CodecContextPtr> open_source_decoder(AVStream* stream) {
  // Packet times are in the stream's time base; the decoder's own time_base is not.
  auto context = open_stream_decoder(stream, DecoderOptions{.stream_packet_time_base = true});
  if (!context.ok()) return operation_failed(context.error().code);
  return std::move(context).value();
}

// Anything without an encoder of its own is written as MP3.
std::string_view fallback_audio_codec() { return sound_format("mp3").program_encoder; }

// The formats with an encoder of their own (the sound format table); nullopt for the rest,
// which take MP3.
std::optional<std::string_view> listed_audio_codec_for_format(std::string_view format) {
  const SoundFormat* row = sound_format_named(text::ascii_lower(format));
  if (!row) return std::nullopt;
  return row->program_encoder;
}

}  // namespace

// The order is a preference within the family and does not put the given name first: asking for
// "aac_at" still tries "aac" before it. An unknown name gives an empty list, and the caller then
// looks the name up as written.
std::vector<std::string_view> audio_encoder_candidates(std::string_view name) {
  const std::string n = text::ascii_lower(name);
  if (n == "mp3" || n == "mp3_mf" || n == "libmp3lame" || n == "libshine")
    return {"libmp3lame", "libshine", "mp3_mf", "mp3"};
  if (n == "aac" || n == "aac_at" || n == "libfdk_aac") return {"aac", "libfdk_aac", "aac_at"};
  if (n == "opus" || n == "libopus") return {"libopus", "opus"};
  if (n == "vorbis" || n == "libvorbis") return {"libvorbis", "vorbis"};
  return {};
}

// A request that cannot be met is an error; it does not fall back to the source's codec. Only
// without a request is the source's codec looked up, by family, by name and at last by id.
Result<const AVCodec*> resolve_audio_encoder(const std::optional<std::string>& requested, AVCodecID source_codec) {
  if (requested) {
    // The family first: "opus" and "vorbis" name FFmpeg's experimental encoders too.
    if (const AVCodec* codec = first_encoder_by_name(audio_encoder_candidates(*requested))) return codec;
    if (const AVCodec* codec = find_stable_encoder_by_name(*requested)) return codec;
    return err("Requested audio encoder is unavailable in current FFmpeg build: " + *requested);
  }
  const std::string source_name = avcodec_get_name(source_codec);
  if (const AVCodec* codec = first_encoder_by_name(audio_encoder_candidates(source_name))) return codec;
  if (const AVCodec* codec = find_stable_encoder_by_name(source_name)) return codec;
  // The id finds encoders that do not share their codec's name, such as libopencore_amrnb for
  // amr_nb.
  if (const AVCodec* codec = find_stable_encoder(source_codec)) return codec;
  return err("No suitable audio encoder found");
}

// An explicit request is returned as it came out, success or error, without asking the container.
// Otherwise the container's view decides, and the first choice, or its error, stands only if no
// fitting encoder is found.
Result<const AVCodec*> resolve_audio_encoder_for(const std::optional<std::string>& requested, AVCodecID source_codec,
                                                 const AVOutputFormat* container) {
  auto chosen = resolve_audio_encoder(requested, source_codec);
  if (requested) return chosen;
  // An Opus or Vorbis source takes the container's default in MP4 even where it could stay.
  const bool mp4_from_opus_or_vorbis = is_mp4_like(container) && is_opus_or_vorbis(source_codec);
  // Null covers two cases, no encoder for the source and Opus or Vorbis going into MP4; in both
  // there is nothing to keep and the container's side has to supply the encoder.
  const AVCodec* kept = chosen.ok() && !mp4_from_opus_or_vorbis ? *chosen : nullptr;
  if (const AVCodec* fitted = encoder_the_container_holds(kept, container, AVMEDIA_TYPE_AUDIO)) return fitted;
  return chosen;
}

// Goes by the format's name alone, so an unlisted format gets MP3 whether or not its container can
// hold it; default_audio_codec_for_output checks that.
std::string_view default_audio_codec_for_format(std::string_view format) {
  return listed_audio_codec_for_format(format).value_or(fallback_audio_codec());
}

// A listed format wins without a look at the muxer. For the rest MP3 is used if the muxer holds it
// or is null, then the muxer's own default encoder, and MP3 again when there is none.
std::string default_audio_codec_for_output(std::string_view format, const AVOutputFormat* muxer) {
  if (auto listed = listed_audio_codec_for_format(format)) return std::string(*listed);
  if (!muxer || container_holds_codec(muxer, AV_CODEC_ID_MP3)) return std::string(fallback_audio_codec());
  const AVCodec* own = container_default_audio_encoder(muxer);
  return std::string(own ? own->name : fallback_audio_codec());
}

// Whatever the encoder lists bounds the result; `wanted` is returned unlisted only when the list
// is empty. S16 wanted from {FLTP} gives FLTP, whose 24 bits hold 16. S32 wanted from {S16, S32P}
// passes over S16 and takes the twin S32P.
AVSampleFormat choose_sample_format(const AVCodec* encoder, AVSampleFormat wanted) {
  auto formats = compat::supported_sample_formats(encoder);
  if (formats.empty()) return wanted;
  const auto listed = [&](AVSampleFormat f) { return std::find(formats.begin(), formats.end(), f) != formats.end(); };
  if (listed(wanted)) return wanted;
  const int bits = sample_precision_bits(wanted);
  if (sample_precision_bits(formats.front()) >= bits) return formats.front();
  // The first listed one would cut the sound's bits (WavPack lists U8P first): the
  // wanted format's planar or packed twin, else the first listed one that is as precise.
  const AVSampleFormat twin =
      av_sample_fmt_is_planar(wanted) ? av_get_packed_sample_fmt(wanted) : av_get_planar_sample_fmt(wanted);
  if (listed(twin)) return twin;
  auto precise =
      std::find_if(formats.begin(), formats.end(), [&](AVSampleFormat f) { return sample_precision_bits(f) >= bits; });
  // If nothing listed is precise enough, the first format is used and bits are lost: S32 wanted
  // from {FLTP} gives FLTP.
  return precise != formats.end() ? *precise : formats.front();
}

ChannelLayout choose_channel_layout(const AVCodec* encoder, const AVChannelLayout& wanted,
                                    const AVChannelLayout& input) {
  auto layouts = compat::supported_channel_layouts(encoder);
  if (layouts.empty()) return ChannelLayout(wanted);
  for (const auto& l : layouts)
    if (av_channel_layout_compare(&l, &wanted) == 0) return ChannelLayout(wanted);
  // The input's layout may have more channels than were wanted: mono wanted from a stereo source
  // stays stereo if only stereo is listed.
  for (const auto& l : layouts)
    if (av_channel_layout_compare(&l, &input) == 0) return ChannelLayout(input);
  const AVChannelLayout* fitting = nullptr;
  const AVChannelLayout* smallest = &layouts.front();
  for (const auto& l : layouts) {
    // The strict comparison keeps the earlier listed layout among those with equal channel counts.
    if (l.nb_channels <= wanted.nb_channels && (!fitting || l.nb_channels > fitting->nb_channels)) fitting = &l;
    if (l.nb_channels < smallest->nb_channels) smallest = &l;
  }
  return ChannelLayout(fitting ? *fitting : *smallest);
}

// Compares counts only; a different arrangement of equally many channels is not reported.
void warn_fewer_channels(std::string_view log_target, std::uint64_t source_stream_index, int wanted_channels,
                         const ChannelLayout& chosen, std::string_view encoder_name) {
  if (chosen.channels() >= wanted_channels) return;
  log::warn(log_target, "audio track of source stream {} mixed down from {} to {} channels: {} holds no more",
            source_stream_index, wanted_channels, chosen.channels(), encoder_name);
}

// An empty list returns `wanted` unchanged. 44100 from {48000, 32000} gives 48000, being 3900 away
// against 12100. On a tie the earlier listed rate stays.
int nearest_listed_sample_rate(std::span<const int> listed, int wanted) {
  if (listed.empty() || lists_rate(listed, wanted)) return wanted;
  int best = listed.front();
  for (int rate : listed)
    if (std::llabs(static_cast<long long>(rate) - wanted) < std::llabs(static_cast<long long>(best) - wanted))
      best = rate;
  return best;
}

// Either side may leave its depth at 0, hence the larger of the two. Without one, a lossless
// source counts as deep as its decoded sample format, and a lossy source gives 0, for no depth of
// its own.
int source_bit_depth(const AVCodecContext* decoder, const AVCodecParameters* stream) {
  const int raw = std::max(decoder->bits_per_raw_sample, stream->bits_per_raw_sample);
  if (raw > 0) return raw;
  return is_lossless_codec(stream->codec_id) ? sample_precision_bits(decoder->sample_fmt) : 0;
}

// 0 means no special depth and leads to 16-bit samples being asked for. A request for anything but
// 24 or 32 gives 0 and also switches off the automatic choice. Without a request, a lossless
// encoder gets 24 for any source deeper than 16 bits, a 32-bit one included.
int wanted_bit_depth(std::optional<std::uint32_t> requested, const AVCodec* encoder, int source_depth) {
  if (requested) return *requested == 24 || *requested == 32 ? static_cast<int>(*requested) : 0;
  return is_lossless_codec(encoder->id) && source_depth > 16 ? 24 : 0;
}

// For PCM the depth is part of the codec, so 24 turns pcm_s16le into pcm_s24le. Other codecs come
// back unchanged and get their depth through the sample format. The given encoder also stays when
// the container refuses the deeper one or no encoder for it exists; a null container skips that
// check.
const AVCodec* pcm_encoder_for_depth(const AVCodec* encoder, int depth, const AVOutputFormat* container) {
  const AVCodecID deeper = deeper_pcm(encoder->id, depth);
  if (deeper == AV_CODEC_ID_NONE || (container && !container_holds_codec(container, deeper))) return encoder;
  const AVCodec* found = find_stable_encoder(deeper);
  return found ? found : encoder;
}

// "anull" is FFmpeg's pass-through filter. Treating it like an empty text avoids a graph that
// changes nothing and leaves the exact fifo possible, which a filter rules out.
std::optional<std::string> effective_filter_spec(const std::optional<std::string>& filter_text) {
  if (!filter_text) return std::nullopt;
  std::string trimmed(text::trim(*filter_text));
  if (trimmed.empty() || trimmed == "anull") return std::nullopt;
  return trimmed;
}

// The adjustments run in order: the AAC limit by sample rate, the MP3 minimum, then the encoder's
// cap. AAC asked for 320 kbps at 22050 Hz gets 12 * 22050 = 264600; MP3 asked for 24 kbps gets
// 64000. Pass the final sample rate and channel count, since the limits depend on them.
std::int64_t audio_target_bit_rate(std::optional<float> kbps, std::int64_t decoder_bit_rate,
                                   std::string_view encoder_name, int sample_rate, int channels) {
  std::int64_t bit_rate = 0;
  if (kbps) {
    double bits = std::round(static_cast<double>(std::max(*kbps, 1.0f)) * 1000.0);
    // As a double the largest int64 rounds up to 2^63, which no longer fits the integer; hence the
    // >= below before the cast.
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    bit_rate = bits >= kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(bits);
  } else {
    bit_rate = decoder_bit_rate != 0 ? decoder_bit_rate : 128000;
  }
  if (encoder_name == "aac" || encoder_name == "aac_at")
    bit_rate = std::min<std::int64_t>(bit_rate, std::max<std::int64_t>(64000, 12LL * sample_rate));
  if (encoder_name.find("mp3") != std::string_view::npos && bit_rate < 32000) bit_rate = 64000;
  const std::int64_t capped = cap_lossy_bit_rate(encoder_name, bit_rate, sample_rate, channels);
  // Only a requested rate is reported; one taken from the decoder or the default is capped
  // silently.
  if (kbps && capped != bit_rate)
    log::warn(kAudioEncoderLogTarget, "audio bitrate {} is not one {} takes, using {}", bit_rate, encoder_name, capped);
  return capped;
}

std::int64_t cap_lossy_bit_rate(std::string_view encoder_name, std::int64_t bit_rate, int sample_rate, int channels) {
  // At least one channel, because a product of 0 would read as "no cap" at the end.
  const std::int64_t n = std::max(channels, 1);
  const auto is = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), encoder_name) != names.end();
  };
  // Layer II takes only the rates of its table, so the value is snapped to an entry instead of
  // capped.
  if (is({"mp2", "mp2fixed", "libtwolame"})) return nearest_mp2_bit_rate(bit_rate, sample_rate);
  // The caps are totals except for Opus and Vorbis, where they grow with the channels: stereo Opus
  // may reach 256000. An encoder matching none of the names keeps 0 and its bit rate passes
  // through.
  std::int64_t cap = 0;
  if (encoder_name.find("mp3") != std::string_view::npos || encoder_name == "libshine") cap = 320000;
  else if (is({"aac", "aac_at", "libfdk_aac"})) cap = 320000;
  else if (is({"wmav1", "wmav2"})) cap = 320000;
  else if (is({"ac3", "ac3_fixed", "eac3"})) cap = 640000;
  else if (is({"libopus", "opus"})) cap = 128000 * n;
  else if (is({"libvorbis", "vorbis"})) cap = 160000 * n;
  return cap != 0 ? std::min(bit_rate, cap) : bit_rate;
}

// Settles every setting without opening anything. The depth must come before the rate and layout
// because it can replace the encoder whose limits they follow, and the bit rate comes after both
// because its caps use the final rate and channel count. `container` must not be null: its flags
// are read for global_header.
Result<AudioEncoderPlan> plan_audio_encoder(const ResolvedAudioTrack& track, const AVCodecContext* decoder,
                                            const AVCodecParameters* source, const AVOutputFormat* container) {
  const int input_rate = decoder->sample_rate;
  const ChannelLayout input_layout = specified_layout_or_default(decoder->ch_layout);
  NOLU_ASSIGN_OR_RETURN(const AVCodec* chosen, resolve_audio_encoder_for(track.codec, source->codec_id, container));
  const int depth = wanted_bit_depth(track.bit_depth, chosen, source_bit_depth(decoder, source));
  const AVCodec* encoder = pcm_encoder_for_depth(chosen, depth, container);

  // Only a requested codec name turns this on; an AMR source without a request does not.
  const bool narrow_band = track.codec && track.codec->find("amr") != std::string::npos;
  const int rate = within_rate_limit(encoder, choose_sample_rate(encoder, track, input_rate, narrow_band));
  const ChannelLayout wanted = wanted_layout(track, input_layout, narrow_band);
  AudioEncoderPlan plan;
  plan.codec = encoder;
  plan.layout = within_channel_limit(encoder, choose_channel_layout(encoder, wanted.get(), input_layout.get()));
  warn_fewer_channels(kAudioEncoderLogTarget, track.source_stream_index, wanted.channels(), plan.layout, encoder->name);
  // FFmpeg has no 24-bit sample format, so a depth of 24 travels in 32-bit samples like a depth of
  // 32.
  plan.sample_format = choose_sample_format(encoder, depth != 0 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16);
  // The encoder is told the 24 significant bits a 32-bit sample carries (FLAC otherwise
  // guesses them, with a warning).
  const bool s32_as_24 = depth == 24 && av_get_packed_sample_fmt(plan.sample_format) == AV_SAMPLE_FMT_S32;
  plan.bits_per_raw_sample = s32_as_24 ? 24 : 0;
  // The floor comes last, so it works on the rate left by the list and the upper limit.
  plan.sample_rate = apply_mp3_rate_floor(encoder, rate);
  plan.bit_rate = audio_target_bit_rate(track.bitrate, decoder->bit_rate, encoder->name, plan.sample_rate,
                                        plan.layout.get().nb_channels);
  plan.quality = track.quality;
  plan.global_header = (container->flags & AVFMT_GLOBALHEADER) != 0;
  plan.step_refused_vorbis_rate = true;
  return plan;
}

// True only if nothing between decoder and encoder has cause to alter the sound: a lossless
// encoder, integer samples, no filter, and the source's own rate and layout. It reads has_filter
// and the target fields, so ask only once these are filled in.
bool keeps_source_samples_exact(const AudioTrackProcessor& track) {
  const AVSampleFormat packed = av_get_packed_sample_fmt(track.target_sample_format);
  const bool integer = packed != AV_SAMPLE_FMT_FLT && packed != AV_SAMPLE_FMT_DBL && packed != AV_SAMPLE_FMT_NONE;
  if (!integer || track.has_filter || !track.encoder || !track.decoder || !is_lossless_codec(track.encoder->codec_id))
    return false;
  const ChannelLayout source_layout = specified_layout_or_default(track.decoder->ch_layout);
  return static_cast<int>(track.target_sample_rate) == track.decoder->sample_rate &&
         av_channel_layout_compare(&track.target_layout.get(), &source_layout.get()) == 0;
}

namespace {

// The exact fifo is chosen when the samples must reach the encoder unchanged; otherwise SampleFifo
// does the buffering.
Status add_encoder_fifo(AudioTrackProcessor& p) {
  if (keeps_source_samples_exact(p)) {
    NOLU_ASSIGN_OR_RETURN(EncoderFifo exact, EncoderFifo::exact(p.target_sample_format, p.target_layout.channels()));
    p.fifo.emplace(std::move(exact));
    return {};
  }
  NOLU_ASSIGN_OR_RETURN(SampleFifo floats,
                        SampleFifo::create(p.target_sample_format, p.target_layout.get(), p.target_sample_rate));
  p.fifo.emplace(std::move(floats));
  return {};
}

}  // namespace

// Builds the processor in dependency order: the decoder feeds the plan, the plan opens the
// encoder, and the opened encoder shapes all that follows. source_stream_index must be a valid
// index into the input's streams, as it is used unchecked. Any failing step returns its error at
// once.
Result<AudioTrackProcessor> set_up_audio_encoder_stream(AVFormatContext* input, std::size_t source_stream_index,
                                                        AVFormatContext* output, const ResolvedAudioTrack& track,
                                                        std::int64_t start_offset_us,
                                                        const std::optional<std::string>& filter_text) {
  AVStream* source = input->streams[source_stream_index];
  AudioTrackProcessor p;
  p.input_stream_index = source_stream_index;
  NOLU_ASSIGN_OR_RETURN(p.decoder, open_source_decoder(source));
  NOLU_ASSIGN_OR_RETURN(const AudioEncoderPlan plan,
                        plan_audio_encoder(track, p.decoder.get(), source->codecpar, output->oformat));
  p.target_bit_rate = plan.bit_rate;
  NOLU_ASSIGN_OR_RETURN(AudioOutput opened, open_audio_output(output, plan, kConversionAudioOutputTexts));
  p.output_stream_index = opened.stream_index;
  p.encoder = std::move(opened.encoder);
  const ChannelLayout& layout = opened.layout;
  // Compares the opened layout with the planned one, so this tells only of channels lost at
  // opening; those lost in planning were already reported there.
  warn_fewer_channels(kAudioEncoderLogTarget, track.source_stream_index, plan.layout.channels(), layout,
                      p.encoder->codec->name);
  const int rate = plan.sample_rate;

  // The encoder may have opened with other values than planned, and the resampler, filter and fifo
  // must deliver what it really takes.
  p.target_sample_format = p.encoder->sample_fmt;
  // A context whose layout names no channel order cannot describe the target, so the layout
  // reported by the opening is used.
  p.target_layout =
      p.encoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ? layout : ChannelLayout(p.encoder->ch_layout);
  p.target_sample_rate = static_cast<std::uint32_t>(p.encoder->sample_rate != 0 ? p.encoder->sample_rate : rate);
  p.encoder_time_base = p.encoder->time_base;

  NOLU_ASSIGN_OR_RETURN(p.resampler,
                        create_decoder_resampler(p.decoder.get(), p.target_sample_format, p.target_layout.get(),
                                                 static_cast<int>(p.target_sample_rate)));
  // An encoder without a fixed frame size, such as PCM, reports 0; 1024 samples then serve as the
  // block size for the filter graph.
  p.frame_size = p.encoder->frame_size != 0 ? p.encoder->frame_size : 1024;

  if (auto chain = effective_filter_spec(filter_text)) {
    NOLU_ASSIGN_OR_RETURN(p.filter_graph, build_audio_filter_graph(p.target_sample_rate, p.target_sample_format,
                                                                   p.target_layout.get(), p.frame_size, *chain));
    p.has_filter = true;
  }
  // Only an encoder with a fixed frame size needs samples regrouped. This has to follow the filter
  // step, because has_filter decides which fifo is made.
  if (p.encoder->frame_size != 0) NOLU_TRY(add_encoder_fifo(p));
  // Counted in the source stream's time base, not in the encoder's.
  p.start_offset = start_offset_in(source->time_base, start_offset_us);
  return p;
}

}  // namespace nolu::media
