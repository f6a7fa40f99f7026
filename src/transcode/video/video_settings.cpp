/*
 * Turns a conversion request into settled values: output size, frame rate, audio tracks and the
 * encoder's rate control. Text that cannot be read does not fail here; it falls back to the
 * input's value or to a fixed default. The functions share no state, so the order comes from their
 * results: a frame rate is resolved before it is fitted to the encoder, and its value then picks
 * MPEG-2's keyframe interval in plan_rate_control. That function chooses the mode first, since the
 * mode decides whether a CRF or a bit rate is set and which VBV entries follow.
 */
#include "transcode/video/video_settings.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "media/files/media_details.h"
#include "media/files/path_text.h"
#include "media/encode/video_encoder.h"
#include "media/sound/sound_formats.h"

namespace nolu::transcode {
namespace {

// Surrounding blanks and one leading "+" are dropped; the rest must be digits to the end.
// from_chars takes no sign for an unsigned type and reports overflow, so "-5", "++5", "12px", "0"
// and 4294967296 all give nullopt.
std::optional<std::uint32_t> parse_positive_u32(std::string_view text) {
  text = text::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// The first source that names a codec wins: the request's encoder, its default parameters, then
// the container. nullopt leaves the track's codec unset.
std::optional<std::string> default_audio_codec(const VideoConversionRequest& request, std::string_view container) {
  if (request.audio_encoder) return request.audio_encoder;
  if (request.default_audio_params && request.default_audio_params->codec) return request.default_audio_params->codec;
  if (container == "webm") return "libopus";
  // The MPEG-4 family writes its audio as M4A does.
  for (std::string_view name : {"mp4", "m4v", "m4a", "mov", "3gp", "3g2"})
    if (container == name) return std::string(media::sound_format("m4a").program_encoder);
  return std::nullopt;
}

// Comparing with half the maximum before multiplying avoids wrap-around: 3000000000 gives
// 4294967295, not a small buffer size.
std::uint32_t saturating_double(std::uint32_t value) {
  return value > std::numeric_limits<std::uint32_t>::max() / 2 ? std::numeric_limits<std::uint32_t>::max() : value * 2;
}

std::string kbps(std::uint32_t value) { return std::to_string(value) + "k"; }

// Both must match: mpeg2video in a container such as mp4 gets none of the fixed limits that
// plan_rate_control adds for these program-stream and disc formats.
bool is_mpeg2_case(std::string_view encoder, std::string_view container) {
  if (encoder != "mpeg2video") return false;
  for (std::string_view name : {"mpeg", "svcd", "vob", "mpg", "dvd"})
    if (container == name) return true;
  return false;
}

// A blank value counts as absent. Trimming serves the test alone: the option receives the text as
// given.
void add_text_option(EncoderOptions& options, const char* key, const std::optional<std::string>& value) {
  if (value && !text::trim(*value).empty()) set_option(options, key, *value);
}

// A named mode is matched without regard to case, and any unknown word becomes "vbr". With no mode
// named, "crf" needs x264 or x265, no requested bit rate and no hardware acceleration.
std::string resolve_rc_mode(const VideoConversionRequest& r, bool x26x) {
  if (r.rc_mode) {
    const std::string mode = text::ascii_lower(*r.rc_mode);
    return mode == "crf" || mode == "cbr" ? mode : "vbr";
  }
  return !r.video_bitrate && !r.use_hardware_acceleration && x26x ? "crf" : "vbr";
}

// The result is in bits/s while the request is in kbit/s, so 2500 becomes 2500000. Without a
// request the source's own rate is kept, and libtheora falls back to 1 Mbit/s. nullopt means that
// no rate is set.
std::optional<std::int64_t> resolve_bit_rate(const VideoConversionRequest& r, std::string_view encoder,
                                             std::int64_t decoder_bit_rate) {
  if (r.video_bitrate) return static_cast<std::int64_t>(*r.video_bitrate) * 1000;
  if (decoder_bit_rate != 0) return decoder_bit_rate;
  if (encoder == "libtheora") return 1000000;
  return std::nullopt;
}

// The x264/x265 VBV entries; E is the target in kbit/s (0: none).
void add_vbv_options(EncoderOptions& options, const VideoConversionRequest& r, const std::string& mode,
                     std::optional<std::int64_t> bit_rate) {
  std::uint32_t e = 0;
  if (bit_rate) {
    // Rounds up to whole kbit/s: 2500001 bits/s gives 2501. The floor of 1 keeps a present bit
    // rate from turning into 0, which means "no target" below.
    const std::int64_t k = std::max<std::int64_t>(1, (*bit_rate + 999) / 1000);
    e = static_cast<std::uint32_t>(std::min<std::int64_t>(k, std::numeric_limits<std::uint32_t>::max()));
  }
  if (mode == "cbr") {
    // The requested number is already in kbit/s and is taken directly, without the trip through
    // bits/s.
    if (r.video_bitrate) e = *r.video_bitrate;
    // Without a target nothing is written, not even a given minimum or maximum.
    if (e == 0) return;
    const std::uint32_t min = r.min_bitrate.value_or(e);
    const std::uint32_t max = r.max_bitrate.value_or(e);
    set_option(options, "nal-hrd", "cbr");
    set_option(options, "minrate", kbps(min));
    set_option(options, "maxrate", kbps(max));
    // The buffer is twice the maximum but never below the target: a maximum of 1000 with a target
    // of 3000 gives 3000k, not 2000k.
    set_option(options, "bufsize", kbps(std::max(saturating_double(max), e)));
    return;
  }
  // Outside "cbr" a given maximum replaces the target. With a target of 4000 and no maximum,
  // maxrate is 4000k and bufsize 8000k; a maximum of 6000 makes them 6000k and 12000k.
  if (r.max_bitrate) e = *r.max_bitrate;
  if (e != 0) {
    set_option(options, "maxrate", kbps(e));
    set_option(options, "bufsize", kbps(saturating_double(e)));
  }
  if (r.min_bitrate && *r.min_bitrate != 0) set_option(options, "minrate", kbps(*r.min_bitrate));
}

}  // namespace

Result<VideoConversionRequest> video_conversion_request(const ipc::VideoConversionArgs& args) {
  VideoConversionRequest r;
  r.input_path = args.input_path;
  const std::string input_extension = media::lower_extension(args.input_path);
  const std::string named = args.format ? *args.format : (input_extension.empty() ? "mp4" : input_extension);
  r.format = text::ascii_lower(named);
  r.output_path = args.output_path ? *args.output_path : media::derived_output_path(args.input_path, "." + named);
  r.video_encoder = args.video_encoder;
  r.rc_mode = args.rc_mode;
  r.resolution = args.resolution;
  r.frame_rate = args.frame_rate;
  r.preset = args.preset;
  r.profile = args.profile;
  r.tune = args.tune;
  r.audio_tracks = args.audio_tracks;
  r.audio_encoder = args.audio_encoder;
  r.default_audio_params = args.default_audio_params;
  r.watermark = args.watermark;
  r.video_bitrate = args.video_bitrate;
  r.min_bitrate = args.min_bitrate;
  r.max_bitrate = args.max_bitrate;
  r.crf = args.crf;
  r.gop_size = args.gop_size;
  r.bit_depth = args.bit_depth;
  r.use_hardware_acceleration = args.use_hardware_acceleration.value_or(false);
  r.use_ultra_fast_speed = args.use_ultra_fast_speed.value_or(false);
  // audio_filter_chain and copy_video are not filled from the arguments and keep their defaults,
  // no filter and no copying.
  return r;
}

// An absent track list gives one track for each input audio stream, while a list that is present
// but empty gives no audio at all.
std::vector<media::ResolvedAudioTrack> resolve_audio_tracks(const VideoConversionRequest& request,
                                                            const std::vector<std::size_t>& a,
                                                            std::string_view container) {
  const std::optional<std::string> codec = default_audio_codec(request, container);
  const ipc::AudioEncodingParams v = request.default_audio_params.value_or(ipc::AudioEncodingParams{});
  // Every encoding field falls back on its own, so a track that names just its bitrate still takes
  // the default sample rate and channels.
  auto track_with = [&](const ipc::AudioEncodingParams& own, std::uint64_t source,
                        const std::optional<std::string>& filter) {
    media::ResolvedAudioTrack t;
    t.codec = own.codec ? own.codec : codec;
    t.bitrate = own.bitrate ? own.bitrate : v.bitrate;
    t.sample_rate = own.sample_rate ? own.sample_rate : v.sample_rate;
    t.channels = own.channels ? own.channels : v.channels;
    t.bit_depth = own.bit_depth ? own.bit_depth : v.bit_depth;
    t.quality = own.quality ? own.quality : v.quality;
    t.filter_spec = filter ? filter : request.audio_filter_chain;
    t.source_stream_index = source;
    return t;
  };
  std::vector<media::ResolvedAudioTrack> tracks;
  if (!request.audio_tracks) {
    for (std::size_t index : a) tracks.push_back(track_with({}, index, std::nullopt));
    return tracks;
  }
  for (std::size_t i = 0; i < request.audio_tracks->size(); ++i) {
    const ipc::AudioTrackConfig& entry = (*request.audio_tracks)[i];
    // An entry without a source takes the audio stream at its own position, and surplus entries
    // take the first. With streams {1, 3}, three such entries read 1, 3 and 1. With no audio
    // streams the index is 0.
    const std::uint64_t fallback = i < a.size() ? a[i] : (a.empty() ? 0 : a.front());
    tracks.push_back(track_with(entry.encoding, entry.source_stream_index.value_or(fallback), entry.filter_spec));
  }
  return tracks;
}

ConvertVideoSettings resolve_output_container(VideoConversionRequest request,
                                              const std::vector<std::size_t>& audio_stream_indices) {
  ConvertVideoSettings s;
  s.format = request.format;
  s.video_encoder = request.video_encoder.value_or("h264");
  s.audio_tracks = resolve_audio_tracks(request, audio_stream_indices, s.format);
  s.output_path = request.output_path;
  // The request is moved last, because the lines above still read it.
  s.request = std::move(request);
  return s;
}

std::pair<int, int> resolve_output_size(int input_width, int input_height,
                                        const std::optional<std::string>& resolution) {
  if (!resolution || text::iequals_ascii(*resolution, "original")) return {input_width, input_height};
  const std::string_view r = *resolution;
  const std::size_t x = r.find('x');
  // Exactly one "x" is required, so "1280" and "1920x1080x2" keep the input size.
  if (x == std::string_view::npos || r.find('x', x + 1) != std::string_view::npos) return {input_width, input_height};
  const auto w = parse_positive_u32(r.substr(0, x));
  const auto h = parse_positive_u32(r.substr(x + 1));
  // A side must also fit an int, or the cast below would change its value. One bad side discards
  // both: "0x720" keeps the input's width and height.
  if (!w || !h || *w > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      *h > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    return {input_width, input_height};
  return {static_cast<int>(*w), static_cast<int>(*h)};
}

std::pair<int, int> fit_size_to_pixel_format(std::pair<int, int> size, AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d) return size;
  // Clearing the lowest bit rounds 1081 down to 1080. A side of 1 would become 0, hence the
  // minimum of 2.
  auto even = [](int v) { return std::max(2, v & ~1); };
  // The axes are treated apart: yuv420p makes both even, yuv422p only the width, and yuv444p
  // changes neither.
  if (d->log2_chroma_w > 0) size.first = even(size.first);
  if (d->log2_chroma_h > 0) size.second = even(size.second);
  return size;
}

std::optional<std::int32_t> parse_whole_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign is already consumed, and from_chars would accept a second minus on a signed type.
  // This check refuses "--5" and "+-5".
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  // 64 bits hold 2147483648 before the sign is applied, so "-2147483648" is read while
  // "2147483648" fails the range test.
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

namespace {

// Digits, one optional "." and digits: the page's "23.98" or "59.94".
std::optional<double> parse_decimal(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (text.empty() || dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos)
    return std::nullopt;
  // Keeps out what from_chars would otherwise read as a number, such as "1.5e3" or "-1.5".
  for (char c : text)
    if (c != '.' && (c < '0' || c > '9')) return std::nullopt;
  if (text.size() == 1) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// 29.97 is NTSC's 30000/1001, 25.00 is 25; anything else is taken to the hundredth.
AVRational rate_of_decimal(double value) {
  // NTSC rates are tried before whole ones. 23.98 lies 0.004 from 24000/1001 and takes it; 25.00
  // is about 0.025 from 25000/1001 and falls through to 25/1.
  for (int n = 1; n <= 240; ++n)
    if (std::abs(value - n * 1000.0 / 1001.0) <= 0.01) return {n * 1000, 1001};
  const double whole = std::round(value);
  if (std::abs(value - whole) <= 0.01) return {static_cast<int>(whole), 1};
  AVRational rate{0, 1};
  // 12.5 becomes 1250/100 and reduces to 25/2. The caller passes at most 240, so the terms stay
  // within the limit of 24000.
  av_reduce(&rate.num, &rate.den, std::lround(value * 100), 100, 240 * 100);
  return rate;
}

// The comparison is on text: "25.00" can name the source's rate, but "25" cannot and so asks for a
// constant 25.
bool names_source_rate(const std::string& text, AVRational input_rate, AVRational average_rate) {
  for (AVRational r : {average_rate, input_rate})
    if (r.num > 0 && r.den > 0 && text == media::two_decimals(av_q2d(r))) return true;
  return false;
}

}  // namespace

OutputFrameRate resolve_output_frame_rate(const std::optional<std::string>& frame_rate, AVRational input_rate,
                                          AVRational average_rate) {
  OutputFrameRate out;
  const bool source =
      !frame_rate || *frame_rate == "original" || names_source_rate(*frame_rate, input_rate, average_rate);
  if (source) {
    out.source_timing = true;
    // 0/1 is an unknown rate and counts as a request for 30. A denominator below 1 cannot be
    // divided by, so that case records the value 0.
    if (input_rate.num == 0 && input_rate.den == 1) {
      out.rate = {30, 1};
      out.value = 30;
    } else if (input_rate.den < 1) {
      out.rate = {30, 1};
      out.value = 0;
    } else {
      out.rate = input_rate;
      out.value = static_cast<double>(input_rate.num) / input_rate.den;
    }
  } else if (auto whole = parse_whole_i32(*frame_rate)) {
    out.rate = {*whole, 1};
    out.value = *whole;
  } else if (auto decimal = parse_decimal(*frame_rate)) {
    out.rate = *decimal > 0 && *decimal <= 240 ? rate_of_decimal(*decimal) : AVRational{30, 1};
    out.value = *decimal;
  } else {
    out.rate = {30, 1};
    out.value = 30;
  }
  // Only the rate is replaced; value keeps what was asked. "300" gives rate 30/1 with value 300.
  if (out.value <= 0 || out.value > 240) out.rate = {30, 1};
  // The time base is one tick of the rate: 30000/1001 gives 1001/30000. Terms below 1 cannot be
  // inverted, so 1/30 is used.
  out.time_base = out.rate.num < 1 || out.rate.den < 1 ? AVRational{1, 30} : AVRational{out.rate.den, out.rate.num};
  return out;
}

OutputFrameRate keep_to_encoder_rates(OutputFrameRate rate, const AVCodec* codec) {
  const AVRational listed = media::encoder_frame_rate(codec, rate.rate);
  // An accepted rate returns untouched, which preserves source_timing; replacing it clears the
  // flag, since the source's stamps no longer fit the ticks.
  if (av_cmp_q(listed, rate.rate) == 0) return rate;
  rate.rate = listed;
  rate.time_base = av_inv_q(listed);
  rate.source_timing = false;
  return rate;
}

RateControlPlan plan_rate_control(const ConvertVideoSettings& settings, const RateControlInputs& in) {
  const VideoConversionRequest& r = settings.request;
  const bool x26x = in.encoder_name == "libx264" || in.encoder_name == "libx265";
  RateControlPlan plan;
  plan.rc_mode = resolve_rc_mode(r, x26x);
  // Without a requested CRF, x265 gets 28 and x264 gets 23. Under "crf" no bit rate is planned, so
  // the two never compete.
  if (plan.rc_mode == "crf" && x26x) plan.crf = r.crf.value_or(in.encoder_name == "libx265" ? 28 : 23);
  if (plan.rc_mode != "crf") plan.bit_rate = resolve_bit_rate(r, in.encoder_name, in.decoder_bit_rate);

  EncoderOptions& o = plan.options;
  // use_ultra_fast_speed overrides a named preset. Hardware encoding and h264_mf get no preset
  // option.
  if (in.encoder_name != "h264_mf" && !r.use_hardware_acceleration)
    set_option(o, "preset", r.use_ultra_fast_speed ? "ultrafast" : r.preset.value_or("slow"));
  if (is_mpeg2_case(in.encoder_name, in.container)) {
    // Without a requested interval, a rate up to 25 gets 15 frames and a faster one 18, so 29.97
    // gives 18.
    set_option(o, "g", std::to_string(r.gop_size ? *r.gop_size : (in.frame_rate_value <= 25 ? 15u : 18u)));
    set_option(o, "maxrate", kbps(r.max_bitrate.value_or(9000)));
    set_option(o, "minrate", kbps(r.min_bitrate.value_or(0)));
    set_option(o, "bufsize", "1835k");
  }
  if (r.gop_size) set_option(o, "g", std::to_string(*r.gop_size));
  add_text_option(o, "profile", r.profile);
  add_text_option(o, "tune", r.tune);
  if (plan.crf) set_option(o, "crf", std::to_string(*plan.crf));
  // Runs after bit_rate is settled, since the limits derive from it. Under "crf" the requested
  // minimum and maximum are not applied to x264 or x265.
  if (x26x && plan.rc_mode != "crf") add_vbv_options(o, r, plan.rc_mode, plan.bit_rate);
  return plan;
}

}  // namespace nolu::transcode
