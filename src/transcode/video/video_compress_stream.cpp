/*
 * Plans and opens the video side of a compression job. set_up_compress_video_stream opens the
 * decoder, selects an encoder, lets plan_compress_video_encoder work out the settings, opens the
 * output from that plan and fills a CompressVideoStream with the result. The plan needs the open
 * decoder, while the scaler, the stamps and the frame step need the opened encoder and its stream,
 * so the order is fixed. The user's aspect ratio and frame rate arrive as text; text that cannot
 * be read counts as not given, and the source's values take over.
 */
#include "transcode/video/video_compress_stream.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/log.h"
#include "base/text.h"
#include "media/ffmpeg/debug_text.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/decode/display_rotation.h"
#include "media/encode/encoder_lookup.h"
#include "media/files/stream_bit_rate.h"
#include "media/encode/video_encoder.h"
#include "transcode/log_targets.h"
#include "transcode/start_offset.h"
#include "transcode/video/video_colour.h"
#include "transcode/video/video_compression_request.h"
#include "transcode/video/video_stream.h"

namespace nolu::transcode {
namespace {

using media::av_error_text;

// Bits per second, as is the default below; this floor holds for requested rates too.
constexpr std::uint64_t kMinBitRate = 100000;
constexpr std::uint64_t kDefaultBitRate = 2000000;

std::uint32_t rounded_side(double value) {
  const double r = std::round(value);
  // Also catches NaN, which a source of 0 by 0 produces in the proportion.
  if (!(r > 0)) return 1;
  // Tested before the cast, because converting a double beyond the integer's range is undefined.
  // An infinite side, from a division by a zero width or height, ends here as well.
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(r));
}

// Compares the text exactly, so the extension must come in lower case and without a dot. A match
// makes plan_compress_rate_control turn off B-frames and force a constant frame rate for libx264.
bool is_ts_safe_container(std::string_view extension) {
  for (std::string_view name : {"avi", "wmv", "asf", "3gp", "3g2"})
    if (extension == name) return true;
  return false;
}

// `input_rate` is the decoder's frame rate where it reports one (see
// compat::video_frame_rate: decoders of 5.1 report none before decoding).
FrameRateChoice choose_frame_rate(const std::optional<std::string>& requested, AVRational input_rate,
                                  AVRational average_rate) {
  FrameRateChoice c;
  // A requested rate wins over the source's. One tick is then one frame: 25 gives the rate 25/1
  // and the time base 1/25.
  if (auto n = parse_compress_frame_rate(requested)) {
    c.rate = AVRational{*n, 1};
    c.time_base = AVRational{1, *n};
    c.fps = *n;
  } else if (!(input_rate.num == 0 && input_rate.den == 1)) {
    // Reached for anything but 0/1, the value by which FFmpeg marks an unknown frame rate.
    const AVRational r = input_rate;
    c.rate = r;
    if (r.num > 0 && r.den > 0) {
      // The time base is the inverse of the rate: 30000/1001 gives 1001/30000 and about 29.97 fps.
      // Only this branch turns on the source's own timing, and it does so with the rate set.
      c.time_base = AVRational{r.den, r.num};
      c.fps = static_cast<double>(r.num) / r.den;
      c.source_timing = true;
    }
  } else {
    const AVRational avg = average_rate;
    // The average serves only the fps figure. The rate stays unset, and the encoder plan then
    // names 0/1.
    if (avg.num > 0 && avg.den > 0) c.fps = static_cast<double>(avg.num) / avg.den;
  }
  return c;
}

// A rate the encoder does not list (MPEG-1/2 take only theirs) becomes the nearest it
// does; the frames keep their own stamps on its ticks.
FrameRateChoice keep_to_encoder_rates(FrameRateChoice choice, const AVCodec* codec) {
  if (!choice.rate) return choice;
  const AVRational listed = media::encoder_frame_rate(codec, *choice.rate);
  // Compared by value; an equal rate leaves the whole choice as it was, time base included.
  if (av_cmp_q(listed, *choice.rate) == 0) return choice;
  // Rate, time base and fps must change together: a listed 25/1 brings 1/25 and 25. The source
  // timing flag is kept.
  choice.rate = listed;
  choice.time_base = av_inv_q(listed);
  choice.fps = av_q2d(listed);
  return choice;
}

// The compression's scaler: its own texts, and a scaled picture takes only the encoder's
// pixel shape of the decoded one's properties (its stamp is the job's own).
constexpr VideoScaleRules kCompressionScaleRules{.log_target = kCompressVideoLogTarget,
                                                 .job_tag = "compress_video",
                                                 .props = ScaledPictureProps::TargetAspectOnly,
                                                 .texts = {.no_scaler = failure_text::kVideoScalerNotCreated,
                                                           .refused_shape = AVERROR_INVALIDDATA,
                                                           .scaling = failure_text::kVideoScaleFailed}};

std::string rate_text(const std::optional<AVRational>& rate) {
  return rate ? fmt::format("Some({})", media::debug_rational(*rate)) : "None";
}

}  // namespace

// Takes exactly one colon with a positive whole number on each side, trimmed: "16:9" gives 16/9,
// while "1:1:1" and "0:1" give nothing. The fraction is not reduced.
std::optional<AVRational> parse_aspect_ratio(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::size_t colon = text->find(':');
  if (colon == std::string::npos || text->find(':', colon + 1) != std::string::npos) return std::nullopt;
  const auto num = parse_whole_i32(text::trim(std::string_view(*text).substr(0, colon)));
  const auto den = parse_whole_i32(text::trim(std::string_view(*text).substr(colon + 1)));
  if (!num || !den || *num <= 0 || *den <= 0) return std::nullopt;
  return AVRational{*num, *den};
}

// Rounds to whole frames per second, at least 1: "29.97" becomes 30 and "0.2" becomes 1.
std::optional<std::int32_t> parse_compress_frame_rate(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = text::trim(*text);
  // std::from_chars does not accept a leading plus, so it is taken off first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  float value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The number must use up the whole text, so "25fps" is refused. std::from_chars also reads "inf"
  // and "nan", which the finite test turns away.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value) || !(value > 0))
    return std::nullopt;
  const double rounded = std::round(static_cast<double>(value));
  // The limit comes before the cast, which would be undefined for a larger value.
  if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(rounded));
}

// With one side given, the other follows the source's proportions: 1920x1080 with a width of 1280
// gives 1280x720. With both given they are used as they stand, even if the picture's proportions
// change. A requested 0 becomes 1.
std::pair<std::uint32_t, std::uint32_t> compress_output_size(std::uint32_t input_width, std::uint32_t input_height,
                                                             std::optional<std::uint32_t> width,
                                                             std::optional<std::uint32_t> height) {
  // Doubles keep the product of two 32-bit sides from wrapping round.
  const double W = input_width, H = input_height;
  if (width && height) return {std::max<std::uint32_t>(1, *width), std::max<std::uint32_t>(1, *height)};
  if (width) return {std::max<std::uint32_t>(1, *width), rounded_side(H * *width / W)};
  if (height) return {rounded_side(W * *height / H), std::max<std::uint32_t>(1, *height)};
  return {input_width, input_height};
}

// The request comes first, then the source's rate, then the default. A request of 50 kbps is 50000
// and is raised to the floor of 100000.
std::uint64_t compress_target_bit_rate(std::optional<std::uint32_t> kbps, std::int64_t decoder_bit_rate) {
  std::uint64_t v = kDefaultBitRate;
  // Widened before multiplying: 5000000 kbps is 5000000000, more than 32 bits hold.
  if (kbps) v = static_cast<std::uint64_t>(*kbps) * 1000;
  else if (decoder_bit_rate > 0) v = static_cast<std::uint64_t>(decoder_bit_rate);
  return std::max(v, kMinBitRate);
}

int compress_bit_rate_tolerance(std::uint64_t target_bit_rate) {
  // Half the target, so 2000000 allows 1000000, cut to the range of the encoder's int field.
  return static_cast<int>(std::min<std::uint64_t>(target_bit_rate / 2, std::numeric_limits<int>::max()));
}

// Turns the target rate into encoder options. The keyframe interval is set for any encoder;
// preset, bitrate and buffer options go only to libx264 and libx265, whose private parameters they
// are.
CompressRatePlan plan_compress_rate_control(const CompressRateInputs& in) {
  CompressRatePlan plan;
  plan.gop = in.keyframe_interval.value_or(250);
  set_option(plan.options, "g", std::to_string(plan.gop));
  // Rounded up to whole kilobits, so 1500500 becomes 1501.
  plan.kbps = std::max<std::uint64_t>(1, (in.target_bit_rate + 999) / 1000);
  // The ultra fast switch overrides a named preset.
  plan.preset = in.use_ultra_fast_speed ? "ultrafast" : in.preset.value_or("medium");
  // The buffer holds two seconds at the maximum rate: 2000 kbps and an interval of 250 give
  // vbv-maxrate=2000:vbv-bufsize=4000:keyint=250.
  const std::string vbv = fmt::format("vbv-maxrate={}:vbv-bufsize={}:keyint={}", plan.kbps, 2 * plan.kbps, plan.gop);
  if (in.encoder_name == "libx264") {
    set_option(plan.options, "preset", plan.preset);
    set_option(plan.options, "bitrate", std::to_string(plan.kbps));
    plan.rc_detail = vbv;
    if (is_ts_safe_container(in.output_extension)) {
      // Without B-frames the packets leave in display order, so decoding and display times need
      // not differ.
      plan.ts_safe_mode = true;
      plan.rc_detail += ":bframes=0:force-cfr=1";
      set_option(plan.options, "bf", "0");
    }
    set_option(plan.options, "x264-params", plan.rc_detail);
  } else if (in.encoder_name == "libx265") {
    // The container is not looked at here: libx265 gets the same parameters whatever the
    // extension.
    set_option(plan.options, "preset", plan.preset);
    set_option(plan.options, "bitrate", std::to_string(plan.kbps));
    plan.rc_detail = vbv;
    set_option(plan.options, "x265-params", plan.rc_detail);
  } else {
    log::info(kCompressVideoLogTarget,
              "compress_video video rc opts skipped for codec={}: x264/x265 private rc params not applied",
              in.encoder_name);
  }
  return plan;
}

// Tries from the most specific to the most general: the named x264 or x265 library, the general
// lookup, then an encoder for the input's own codec by id and by name. No request counts as h264.
// The hardware wish plays a part only in the general lookup, so a library found by name is taken
// before it. Null when nothing is found, which the caller must check.
const AVCodec* select_compress_video_encoder(const std::optional<std::string>& codec, bool hardware,
                                             AVCodecID input_codec) {
  const std::string name = text::ascii_lower(codec.value_or("h264"));
  const AVCodec* found = nullptr;
  if (name == "h264" || name == "avc") found = media::find_stable_encoder_by_name("libx264");
  if (!found && (name == "h265" || name == "hevc")) found = media::find_stable_encoder_by_name("libx265");
  if (!found) found = media::find_video_encoder(codec, hardware);
  if (!found) found = media::find_stable_encoder(input_codec);
  if (!found) found = media::find_stable_encoder_by_name(avcodec_get_name(input_codec));
  return found;
}

// Works out the encoder's settings without opening anything. Later values build on earlier ones:
// the pixel format decides the colour and the fitted size, and the rate decides the time bases.
CompressVideoPlan plan_compress_video_encoder(const VideoCompressionRequest& args, const AVCodec* codec,
                                              const media::VideoSource& source, const AVOutputFormat* container,
                                              std::string_view output_extension) {
  const AVCodecContext* d = source.decoder;
  CompressVideoPlan out;
  media::VideoEncoderPlan& plan = out.encoder;
  plan.codec = codec;
  // Containers with this flag want the codec's headers once in the stream's extradata instead of
  // in the packets.
  plan.global_header = (container->flags & AVFMT_GLOBALHEADER) != 0;
  const bool hardware = args.use_hardware_acceleration.value_or(false);
  plan.pixel_format = media::choose_encoder_pixel_format(args.color_depth, hardware, codec);
  plan.colour = source_colour(d, codec, plan.pixel_format);
  // The size is taken after turning, so a requested width or height applies to the picture as it
  // is shown: 1920x1080 with a quarter turn counts as 1080x1920.
  const auto [source_width, source_height] = media::upright_size(d->width, d->height, source.turn);
  // Negative sides become 0 first, since the unsigned cast would turn them into huge values.
  const auto [w, h] =
      compress_output_size(static_cast<std::uint32_t>(std::max(0, source_width)),
                           static_cast<std::uint32_t>(std::max(0, source_height)), args.width, args.height);
  const int max_side = std::numeric_limits<int>::max();
  // The sides are cut to the int range before the cast, as the planned size may reach the largest
  // unsigned value.
  const auto [width, height] = fit_size_to_pixel_format(
      {static_cast<int>(std::min<std::uint32_t>(w, max_side)), static_cast<int>(std::min<std::uint32_t>(h, max_side))},
      plan.pixel_format);
  plan.width = width;
  plan.height = height;
  // The user's pixel shape is taken as given; the source's is reshaped to keep the
  // picture's shape through scaling and turning.
  plan.sample_aspect_ratio = parse_aspect_ratio(args.aspect_ratio)
                                 .value_or(output_sample_aspect_ratio(source.pixel_shape, source.turn,
                                                                      {source_width, source_height}, {width, height}));
  out.rate = keep_to_encoder_rates(choose_frame_rate(args.frame_rate, source.frame_rate, source.average_rate), codec);
  // A program stream has the encoder work on a fixed frame clock; every_tick makes the set-up
  // create a tick stage. This must follow the rate choice, which may have turned source timing on,
  // and precede the time base that depends on it.
  if (is_mpeg_program_stream(container)) {
    out.rate.source_timing = false;
    out.rate.every_tick = true;
  }
  plan.frame_rate = out.rate.rate.value_or(AVRational{0, 1});
  // The rate can be dereferenced because source timing is only ever set together with a rate.
  plan.time_base = out.rate.source_timing ? source_timing_base(source.time_base, *out.rate.rate, codec->id, container)
                                          : out.rate.time_base;
  plan.fallback_time_base = out.rate.time_base;
  // Matroska takes its frame duration from here; on a fine clock nothing else says it.
  plan.stream_frame_rate = out.rate.rate;

  out.target_bit_rate = compress_target_bit_rate(args.bitrate, media::known_video_bit_rate(d->codec_id, d->bit_rate));
  // FFmpeg takes signed bit rates. The buffer below is cut to half the largest int before it is
  // doubled, so the product cannot overflow: 2000000 gives 4000000.
  const auto v =
      static_cast<std::int64_t>(std::min<std::uint64_t>(out.target_bit_rate, std::numeric_limits<std::int64_t>::max()));
  // The maximum rate comes with its buffer (twice the rate, as the x264/x265 VBV below):
  // the MPEG-family rate control (MJPEG, H.263, MPEG-4) refuses a maximum without one.
  plan.rate_control = media::VideoRateControl{
      .bit_rate = v,
      .max_rate = v,
      .buffer_size = static_cast<int>(std::min<std::int64_t>(v, std::numeric_limits<int>::max() / 2) * 2),
      .tolerance = compress_bit_rate_tolerance(out.target_bit_rate)};
  plan.thread_count = 0;  // as many as the machine has, as the command line does
  out.rate_control = plan_compress_rate_control(CompressRateInputs{codec->name, output_extension, out.target_bit_rate,
                                                                   args.keyframe_interval, args.preset,
                                                                   args.use_ultra_fast_speed.value_or(false)});
  plan.options = out.rate_control.options;
  return out;
}

// Fills the stream from an opened input and an output context. The stream index must be valid, as
// it is used unchecked. A failing step returns its error, and the partly filled stream is released
// on the way out.
Result<CompressVideoStream> set_up_compress_video_stream(const CompressVideoInput& in, AVFormatContext* output,
                                                         const VideoCompressionRequest& args, job::JobEvents events) {
  AVStream* in_stream = in.input->streams[in.stream_index];
  CompressVideoStream s;
  s.input_stream_index = in.stream_index;
  NOLU_ASSIGN_OR_RETURN(s.decoder, media::open_video_job_decoder(in_stream, kCompressionVideoDecoderTexts));
  const AVCodecContext* d = s.decoder.get();
  const bool hardware = args.use_hardware_acceleration.value_or(false);
  const AVCodec* codec = select_compress_video_encoder(args.codec, hardware, in_stream->codecpar->codec_id);
  // Without a requested codec, H.264 goes only where the container holds it.
  if (!args.codec && codec) codec = media::encoder_the_container_holds(codec, output->oformat, AVMEDIA_TYPE_VIDEO);
  if (!codec) return err(failure_text::kNoMatchingVideoEncoder);
  const std::string encoder_name = codec->name;
  // True only when hardware was asked for and the encoder found is one; a software encoder in its
  // place is logged and used.
  const bool hw = hardware && media::is_hardware_encoder_name(encoder_name);
  if (hardware && !hw)
    log::warn(kCompressVideoLogTarget,
              "compress_video requested hardware acceleration but selected software encoder: {}", encoder_name);
  NOLU_TRY(media::check_video_encoder_kind(codec, kCompressionVideoOutputTexts));

  const media::VideoSource source = media::video_source_of(in.input, in_stream, d);
  s.upright = UprightStage(source.turn, in_stream->time_base);
  const CompressVideoPlan planned =
      plan_compress_video_encoder(args, codec, source, output->oformat, in.output_extension);
  NOLU_ASSIGN_OR_RETURN(media::VideoOutput opened,
                        media::open_video_output(output, planned.encoder, kCompressionVideoOutputTexts));
  s.output_stream_index = opened.stream_index;
  s.encoder = std::move(opened.encoder);
  // Taken after the move, so it points at the encoder the stream now owns.
  AVCodecContext* e = s.encoder.get();
  AVStream* out_stream = opened.stream;
  s.target_bit_rate = planned.target_bit_rate;
  const FrameRateChoice& rate = planned.rate;
  const CompressRatePlan& plan = planned.rate_control;
  // The plan always sets this rate, so it can be dereferenced.
  const std::int64_t v = *planned.encoder.rate_control.bit_rate;
  // The target comes from the opened encoder rather than the plan, so the scaler matches what the
  // encoder really takes.
  s.scale = VideoScaleStage(kCompressionScaleRules, scale_target_of(e));

  log::info(
      kCompressVideoLogTarget,
      "compress_video video init: codec={} hw={} src={}x{} src_pix_fmt={} src_bitrate={} dst={}x{} dst_pix_fmt={} "
      "target_bitrate={} frame_rate={} gop={} bitrate={}k maxrate={}k bufsize={}k rc_detail={} ts_safe_mode={} "
      "output_ext={}",
      encoder_name, hw, d->width, d->height, media::pixel_format_constant_name(d->pix_fmt), d->bit_rate, e->width,
      e->height, media::pixel_format_constant_name(e->pix_fmt), v, rate_text(rate.rate), plan.gop, plan.kbps, plan.kbps,
      2 * plan.kbps, plan.rc_detail, plan.ts_safe_mode, in.output_extension);
  // The time base actually opened, which may be the plan's fallback instead of its first choice.
  const AVRational encoder_time_base = opened.time_base;
  // Holds until the header is written; the muxer may then choose another, which
  // sync_compress_video_time_base takes over.
  s.output_time_base = out_stream->time_base;
  // With source timing the clock may be finer than a frame, so the length comes from the rate.
  // Otherwise one tick is one frame.
  s.frame_duration = rate.source_timing ? av_inv_q(*rate.rate) : encoder_time_base;
  // One frame in stream ticks: 1001/30000 second in a base of 1/90000 is 3003. At least 1, so that
  // repaired dts still rise in a coarse base.
  restart_packet_dts(s.dts, std::max<std::int64_t>(1, av_rescale_q(1, s.frame_duration, out_stream->time_base)));
  log::info(kCompressVideoLogTarget, "compress_video video ts basis: enc_tb={}/{} ost_tb={}/{} frame_step_ost={}",
            encoder_time_base.num, encoder_time_base.den, out_stream->time_base.num, out_stream->time_base.den,
            s.dts.frame_step);

  s.events = std::move(events);
  // Starts the progress clock now, so the gate by time first opens a second from here.
  s.last_progress_at = std::chrono::steady_clock::now();
  s.stamping.input_time_base = in_stream->time_base;
  s.stamping.encoder_time_base = encoder_time_base;
  // The offset comes in microseconds and is turned into the input stream's ticks, in which decoded
  // pictures carry their times.
  s.stamping.start_pts = start_offset_in_stream(in.start_offset_us, in_stream->time_base);
  s.stamping.drop_surplus_frames = input_outpaces_output(source.frame_rate, encoder_time_base);
  if (rate.every_tick) {
    // An unknown rate of 0/1 would invert to 1/0, so it is tested first and gives a step of 0. A
    // known 25 fps in a base of 1/1000 gives 40.
    const bool known_rate = source.frame_rate.num > 0 && source.frame_rate.den > 0;
    s.ticks = TickStage(TickClock{
        .input_time_base = in_stream->time_base,
        .tick = encoder_time_base,
        .start_pts = s.stamping.start_pts,
        .duration_seconds = in.duration_seconds,
        .input_frame_step =
            known_rate ? std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(source.frame_rate), in_stream->time_base))
                       : 0});
  }
  // Serves the position estimate for pictures without a pts and the reported frame rate.
  s.fps = rate.fps;
  s.duration_seconds = in.duration_seconds;
  return s;
}

}  // namespace nolu::transcode
