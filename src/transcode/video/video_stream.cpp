/*
 * Builds everything needed to turn one input video stream into an encoded output stream: decoder,
 * encoder, scaler, clock mapping and, when requested, a watermark filter graph.
 * set_up_video_stream drives the work. It opens the decoder, picks an encoder, and has
 * plan_conversion_video_encoder settle size, pixel shape, rate and clock from the decoder's facts
 * before the encoder is opened from that plan. The scaler, the tick clock and the watermark graph
 * take their shape or time base from the opened encoder, so they have to come after it. No packet
 * is read here; failures return as error results.
 */
#include "transcode/video/video_stream.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/log.h"
#include "base/log_escape.h"
#include "base/text.h"
#include "media/decode/clock_jumps.h"
#include "media/ffmpeg/debug_text.h"
#include "media/decode/display_rotation.h"
#include "media/encode/encoder_lookup.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/files/stream_bit_rate.h"
#include "media/encode/video_encoder.h"
#include "transcode/log_targets.h"
#include "transcode/video/video_colour.h"

namespace nolu::transcode {
namespace {

using media::av_error_text;

std::string pix_fmt_name(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  // A format without a descriptor still needs a name, because the text goes straight into the
  // buffer source's arguments.
  return d ? d->name : "yuv420p";
}

std::string optional_text(const std::optional<std::string>& v) { return media::debug_optional_text(v); }
template <class T>
std::string optional_number(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}

// Runs before the encoder is opened, so the line is on stderr even when opening then fails.
// bitrate_kbps is the requested figure, while rc_mode and crf come from the computed plan.
void print_encoder_params(const media::VideoEncoderPlan& e, const ConvertVideoSettings& s, const RateControlPlan& plan,
                          bool hw_accel) {
  const VideoConversionRequest& r = s.request;
  const std::string line = fmt::format(
      "DEBUG: Encoder params: codec={}, width={}, height={}, pix_fmt={}, frame_rate={}/{}, time_base={}/{} "
      "bitrate_kbps={}, hw_accel={}, rc_mode={}, crf={}, preset={}, profile={}, tune={}\n",
      e.codec->name, e.width, e.height, media::pixel_format_constant_name(e.pixel_format), e.frame_rate.num,
      e.frame_rate.den, e.time_base.num, e.time_base.den, optional_number(r.video_bitrate), hw_accel ? "true" : "false",
      plan.rc_mode, optional_number(plan.crf), optional_text(r.preset), optional_text(r.profile),
      optional_text(r.tune));
  std::fputs(line.c_str(), stderr);
}

// Warns only. An absent font or picture does not end the job here; whether the mark can be drawn
// is decided when the filter is built and its graph parsed.
void warn_about_watermark_sources(const ipc::WatermarkConfig& w) {
  if (w.text && (!w.text->font_path || text::trim(*w.text->font_path).empty()))
    log::warn(kConvertVideoLogTarget,
              "convert_video watermark text has empty font_path; drawtext will rely on system defaults.");
  struct stat info {};
  if (w.image && ::stat(w.image->path.c_str(), &info) != 0)
    log::warn(kConvertVideoLogTarget, "convert_video watermark image not found: {}", log::escaped(w.image->path));
}

// Needs p.encoder open and p.encoder_time_base set, since the graph is built for pictures already
// in the encoder's size, format and clock. Any failure here fails the whole stream setup.
Status add_watermark(VideoStreamProcessor& p, const ConvertVideoSettings& s, AVRational frame_rate) {
  const ipc::WatermarkConfig& w = *s.request.watermark;
  warn_about_watermark_sources(w);
  // The mark pictures and fonts are opened once here and read by the graph through those
  // descriptors; its filters keep their own opens once the graph is built.
  files::InputHold inputs;
  const AVCodecContext* e = p.encoder.get();
  Result<WatermarkFilter> filter = s.watermark_filter ? s.watermark_filter(w, e->width, e->height, s.pictures)
                                                      : Result<WatermarkFilter>(err("no watermark filter builder"));
  if (!filter.ok()) return err(failure_text::kWatermarkFilterNotBuilt + filter.error());
  // A reference into filter, which therefore has to outlive its last use in the log below. Moving
  // mark_memory out leaves the description untouched.
  const std::string& filter_text = filter->description;
  // Handed to the processor before the graph is built, so the memory stays with the processor that
  // also holds the graph and does not end with this function.
  p.watermark_memory = std::move(filter->mark_memory);
  NOLU_ASSIGN_OR_RETURN(p.watermark_graph, build_video_filter_graph(e->width, e->height, e->pix_fmt,
                                                                    p.encoder_time_base, frame_rate, filter_text));
  log::info(kConvertVideoLogTarget, "convert_video watermark filter: {}", filter_text);
  if (log::enabled(log::Level::Debug, kConvertVideoLogTarget)) {
    // FFmpeg allocates the dump, so av_free has to release it. It is null when allocation fails,
    // which the log line and av_free both accept.
    char* dump = avfilter_graph_dump(p.watermark_graph.get(), nullptr);
    log::debug(kConvertVideoLogTarget, "convert_video watermark graph: {}", dump ? dump : "");
    av_free(dump);
  }
  return {};
}

// A named size meets a turned (portrait) picture long side to long side.
std::pair<int, int> upright_output_size(int width, int height, const std::optional<std::string>& resolution,
                                        const media::DisplayTurn& turn) {
  auto size = resolve_output_size(width, height, resolution);
  // For a quarter-turned picture standing 1080x1920, a resolved size of 1280x720 becomes 720x1280.
  // Pictures that are portrait without a turn keep the resolved size as it is.
  if (turn.swaps_sides() && height > width && size.first > size.second && size != std::pair{width, height})
    std::swap(size.first, size.second);
  return size;
}

// Encoders that take their stamps on any clock; the others (MPEG-2, Theora, the old
// Windows codecs) know only a fixed frame rate.
bool takes_any_clock(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_AV1:
    case AV_CODEC_ID_MPEG4: return true;
    default: return false;
  }
}

}  // namespace

// Picks the tick for output stamps when source timing is kept. An input base of 1/1000 at 30 fps
// gives 0.03 frames per tick, fine enough to use directly. A base of 1/25 at 50 fps gives 2, so
// two frames would share a tick, and 1/90000 is used instead. Needs a non-zero rate, as it is
// inverted first.
AVRational source_timing_base(AVRational input_time_base, AVRational rate, AVCodecID codec,
                              const AVOutputFormat* container) {
  const AVRational per_frame = av_inv_q(rate);
  // Such containers place pictures by count and store no free stamps, so one tick has to equal one
  // frame whatever the codec could take.
  const bool counts_frames =
      container && (std::string_view(container->name) == "avi" || (container->flags & AVFMT_NOTIMESTAMPS));
  if (!takes_any_clock(codec) || counts_frames) return per_frame;
  // The small margin lets a base of exactly one frame per tick pass, such as 1001/30000 at
  // 30000/1001 fps, where the product of two doubles may land just above 1.
  const bool fine =
      input_time_base.num > 0 && input_time_base.den > 0 && av_q2d(input_time_base) * av_q2d(rate) <= 1.0 + 1e-9;
  const AVRational clock = fine ? input_time_base : AVRational{1, 90000};
  // MPEG-4 Part 2 writes its clock in 16 bits.
  if (codec == AV_CODEC_ID_MPEG4 && clock.den > 65535) return per_frame;
  return clock;
}

bool is_mpeg_program_stream(const AVOutputFormat* container) {
  if (!container || !container->name) return false;
  const std::string_view name = container->name;
  // Whole names are compared, so mpegts does not match although it begins with mpeg.
  for (std::string_view muxer : {"mpeg", "vob", "dvd", "svcd", "vcd"})
    if (name == muxer) return true;
  return false;
}

namespace {

// The conversion's scaler: its own texts, and scaled pictures keep every property of the
// decoded one.
constexpr VideoScaleRules kConversionScaleRules{
    .log_target = kConvertVideoLogTarget,
    .job_tag = "convert_video",
    .props = ScaledPictureProps::AllOfThePicture,
    .texts = {.no_scaler = failure_text::kScalerNotCreated, .refused_shape = AVERROR(EINVAL), .scaling = nullptr}};

// A kept size that the pixel format rounded to even sides (a 321x241 source written
// 320x240) is no change of shape: square pixels stay square there.
bool only_rounded_to_chroma_grid(std::pair<int, int> source, std::pair<int, int> output) {
  return std::abs(source.first - output.first) <= 1 && std::abs(source.second - output.second) <= 1;
}

// The graph parser expects another filter after a semicolon, so one trailing semicolon is dropped
// along with the space around it. Only one goes: "a;;" comes out as "a;".
std::string trimmed_chain(const std::string& filter_text) {
  std::string_view chain = text::trim(filter_text);
  if (!chain.empty() && chain.back() == ';') chain = text::trim(chain.substr(0, chain.size() - 1));
  return std::string(chain);
}

}  // namespace

// Falls back to a stable H.264 encoder when the wanted one is not found. An encoder named in the
// request is returned without regard to the container; otherwise the container may change the
// choice. The result can be null, which set_up_video_stream reports as no fitting encoder.
const AVCodec* choose_conversion_video_encoder(const ConvertVideoSettings& s, const AVOutputFormat* container) {
  const AVCodec* chosen = media::find_video_encoder(s.video_encoder, s.request.use_hardware_acceleration);
  if (!chosen) chosen = media::find_stable_encoder(AV_CODEC_ID_H264);
  if (s.request.video_encoder) return chosen;
  return media::encoder_the_container_holds(chosen, container, AVMEDIA_TYPE_VIDEO);
}

// Keeps the displayed shape when the stored size changes, by multiplying the pixel shape by
// (source width x output height) / (source height x output width). A 1440x1080 source with 4:3
// pixels written at 1280x720 has a stretch of 3/4, giving 1:1 pixels. The source size must be the
// upright one, measured after the turn.
AVRational output_sample_aspect_ratio(AVRational source, const media::DisplayTurn& turn,
                                      std::pair<int, int> upright_source_size, std::pair<int, int> output_size) {
  // An unset shape is passed on as it is, so no shape is invented for a source that names none.
  if (source.num <= 0 || source.den <= 0) return source;
  if (!turn.swaps_sides() && upright_source_size == output_size) return source;
  if (av_cmp_q(source, AVRational{1, 1}) == 0 && only_rounded_to_chroma_grid(upright_source_size, output_size))
    return source;
  // A quarter turn lays each pixel on its side, so 4:3 becomes 3:4 before the stretch is applied.
  const AVRational pixel = turn.swaps_sides() ? AVRational{source.den, source.num} : source;
  const auto [source_width, source_height] = upright_source_size;
  const auto [output_width, output_height] = output_size;
  // A missing side would put a zero in the stretch, so only the turn is accounted for.
  if (source_width <= 0 || source_height <= 0 || output_width <= 0 || output_height <= 0) return pixel;
  AVRational stretch{1, 1};
  // The products are formed in 64 bits and then reduced to fit the int fields of an AVRational.
  av_reduce(&stretch.num, &stretch.den, std::int64_t{source_width} * output_height,
            std::int64_t{source_height} * output_width, INT_MAX);
  return av_mul_q(pixel, stretch);
}

// Has to run before the header is written, because the muxer takes the tag from codecpar. FFmpeg's
// MP4 muxer would otherwise mark HEVC as hev1, which Apple's players do not play. Other codecs and
// containers keep the tag they have.
void tag_hevc_as_hvc1(AVStream* stream, AVCodecID codec_id, const std::string& container) {
  if (codec_id != AV_CODEC_ID_HEVC) return;
  const std::string lower = text::ascii_lower(container);
  if (lower != "mp4" && lower != "mov" && lower != "m4v") return;
  stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
  log::info(kVideoTranscodeLogTarget, "video_transcode forcing HEVC codec_tag to hvc1 for container={}", container);
}

// Links a buffer source, the given filter chain and a buffersink into one configured graph. Frames
// fed to it must match the width, height, format and time base given here. The endpoints are named
// "in" and "out", the names by which the chain can refer to them.
Result<media::FilterGraphPtr> build_video_filter_graph(int width, int height, AVPixelFormat format,
                                                       AVRational time_base, AVRational frame_rate,
                                                       const std::string& filter_text) {
  log::warn(kConvertVideoLogTarget,
            "build_video_filter_graph filter_spec={} width={} height={} pix_fmt={} time_base={}/{} frame_rate={}/{}",
            filter_text, width, height, media::pixel_format_constant_name(format), time_base.num, time_base.den,
            frame_rate.num, frame_rate.den);
  std::string args = fmt::format("video_size={}x{}:pix_fmt={}:time_base={}/{}:pixel_aspect=1/1", width, height,
                                 pix_fmt_name(format), time_base.num, time_base.den);
  // The buffer source's rate is optional, so an unknown one is left out and not passed as an
  // invalid fraction.
  if (frame_rate.num > 0 && frame_rate.den > 0)
    args += fmt::format(":frame_rate={}/{}", frame_rate.num, frame_rate.den);

  media::FilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return err(failure_text::kFilterSourceNotCreated + av_error_text(AVERROR(ENOMEM)));
  // Both are borrowed: the graph owns its filter contexts, so the early returns below release them
  // together with it.
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  int ret =
      avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph.get());
  if (ret < 0) return err(failure_text::kFilterSourceNotCreated + av_error_text(ret));
  ret = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph.get());
  if (ret < 0) return err(failure_text::kFilterSinkNotCreated + av_error_text(ret));

  // The names are seen from outside the chain. outputs describes the source's open output, which
  // feeds the chain's input, and inputs describes the sink's open input, which takes the chain's
  // result.
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  // One of the two may have been allocated, so both are freed; avfilter_inout_free accepts a null
  // list.
  if (!outputs || !inputs) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    return err(failure_text::kWatermarkFilterNotParsed + av_error_text(AVERROR(ENOMEM)));
  }
  // The label has to be a heap copy, since avfilter_inout_free frees it with the entry.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  const std::string chain = trimmed_chain(filter_text);
  // Parsing updates both lists to whatever is left unlinked. They are freed before ret is checked,
  // so success and failure release them alike.
  ret = avfilter_graph_parse_ptr(graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (ret < 0) return err(failure_text::kWatermarkFilterNotParsed + av_error_text(ret));
  // Checks the links and negotiates formats; the graph cannot take frames until this has
  // succeeded.
  ret = avfilter_graph_config(graph.get(), nullptr);
  if (ret < 0) return err(failure_text::kWatermarkFilterInvalid + av_error_text(ret));
  return graph;
}

// Computes the encoder's settings without opening anything. The steps build on each other: pixel
// format first, since colour and permitted sizes depend on it, then size, then pixel shape, then
// frame rate, which the rate control needs. container must not be null here, although some of the
// helpers accept that.
ConversionVideoPlan plan_conversion_video_encoder(const ConvertVideoSettings& s, const AVCodec* codec,
                                                  const media::VideoSource& source, const AVOutputFormat* container) {
  const VideoConversionRequest& r = s.request;
  const AVCodecContext* d = source.decoder;
  ConversionVideoPlan out;
  media::VideoEncoderPlan& plan = out.encoder;
  plan.codec = codec;
  plan.pixel_format = media::choose_encoder_pixel_format(r.bit_depth, r.use_hardware_acceleration, codec);
  plan.colour = source_colour(d, codec, plan.pixel_format);
  const auto [source_width, source_height] = media::upright_size(d->width, d->height, source.turn);
  const auto [width, height] = fit_size_to_pixel_format(
      upright_output_size(source_width, source_height, r.resolution, source.turn), plan.pixel_format);
  plan.width = width;
  plan.height = height;
  // A scaled or turned picture keeps its shape only with pixels reshaped to match.
  plan.sample_aspect_ratio =
      output_sample_aspect_ratio(source.pixel_shape, source.turn, {source_width, source_height}, {width, height});
  out.rate =
      keep_to_encoder_rates(resolve_output_frame_rate(r.frame_rate, source.frame_rate, source.average_rate), codec);
  // Has to come before the time base is chosen: with the flag cleared, the plan uses the rate's
  // own base and not the source's clock. set_up_video_stream later copies the same flag into the
  // processor.
  if (is_mpeg_program_stream(container)) out.rate.source_timing = false;
  plan.frame_rate = out.rate.rate;
  plan.time_base = out.rate.source_timing ? source_timing_base(source.time_base, out.rate.rate, codec->id, container)
                                          : out.rate.time_base;
  plan.fallback_time_base = out.rate.time_base;
  // Matroska takes its frame duration from here; on a fine clock nothing else says it.
  plan.stream_frame_rate = out.rate.rate;
  const std::string_view encoder_name = codec->name;
  out.rate_control = plan_rate_control(s, RateControlInputs{encoder_name, s.format, out.rate.value,
                                                            media::known_video_bit_rate(d->codec_id, d->bit_rate)});
  plan.rate_control.bit_rate = out.rate_control.bit_rate;
  // The flag means the container wants codec headers once in the stream's extradata, not in the
  // packets. h264_mf is exempt and never gets it.
  plan.global_header = (container->flags & AVFMT_GLOBALHEADER) && encoder_name != "h264_mf";
  plan.options = out.rate_control.options;
  return out;
}

// Adds the picture's stream to output, so it has to run before the header is written. start_pts
// counts in the input stream's own time base. On an error the half-built processor is dropped, and
// the job should not go on with this output.
Result<VideoStreamProcessor> set_up_video_stream(AVFormatContext* input, std::size_t stream_index,
                                                 AVFormatContext* output, const ConvertVideoSettings& s,
                                                 double duration_seconds, job::JobEvents events,
                                                 std::int64_t start_pts) {
  const VideoConversionRequest& r = s.request;
  AVStream* in_stream = input->streams[stream_index];
  VideoStreamProcessor p;
  p.input_stream_index = stream_index;
  p.input_time_base = in_stream->time_base;
  p.input_avg_frame_rate = in_stream->avg_frame_rate;
  p.duration_seconds = duration_seconds;
  p.start_pts = start_pts;
  p.clock_may_restart = media::clock_may_jump(input);
  p.events = std::move(events);
  NOLU_ASSIGN_OR_RETURN(p.decoder, media::open_video_job_decoder(in_stream, kConversionVideoDecoderTexts));
  log::debug(
      kConvertVideoLogTarget,
      "convert_video decoder init: ist_index={} codec_id={} codec_name={} ist_time_base={}/{} "
      "ist_avg_frame_rate={}/{} decoder_time_base={}/{} decoder_frame_rate={}",
      stream_index, media::codec_id_constant_name(in_stream->codecpar->codec_id),
      avcodec_get_name(in_stream->codecpar->codec_id), in_stream->time_base.num, in_stream->time_base.den,
      in_stream->avg_frame_rate.num, in_stream->avg_frame_rate.den, p.decoder->time_base.num, p.decoder->time_base.den,
      p.decoder->framerate.num == 0 ? std::string("None")
                                    : fmt::format("Some({}/{})", p.decoder->framerate.num, p.decoder->framerate.den));

  const AVCodec* codec = choose_conversion_video_encoder(s, output->oformat);
  if (!codec) return err(failure_text::kNoFittingVideoEncoder);
  // Used for reporting only: a software encoder chosen despite the hardware request brings a
  // warning, not a failure.
  bool hw_accel = false;
  if (r.use_hardware_acceleration) {
    hw_accel = media::is_hardware_encoder_name(codec->name);
    if (!hw_accel)
      log::warn(kConvertVideoLogTarget,
                "convert_video requested hardware acceleration but selected software encoder: {}", codec->name);
  }
  NOLU_TRY(media::check_video_encoder_kind(codec, kConversionVideoOutputTexts));
  const media::VideoSource source = media::video_source_of(input, in_stream, p.decoder.get());
  const ConversionVideoPlan plan = plan_conversion_video_encoder(s, codec, source, output->oformat);
  p.upright = UprightStage(source.turn, in_stream->time_base);
  p.target_bit_rate = plan.rate_control.bit_rate;
  print_encoder_params(plan.encoder, s, plan.rate_control, hw_accel);
  NOLU_ASSIGN_OR_RETURN(media::VideoOutput opened,
                        media::open_video_output(output, plan.encoder, kConversionVideoOutputTexts));
  p.output_stream_index = opened.stream_index;
  p.encoder = std::move(opened.encoder);
  tag_hevc_as_hvc1(opened.stream, codec->id, s.format);
  p.scale = VideoScaleStage(kConversionScaleRules, scale_target_of(p.encoder.get()));
  // Read from the opened output and not from the plan, which also carries a fallback base. The
  // frame step, the tick clock and the watermark graph all count in this one.
  p.encoder_time_base = opened.time_base;

  const OutputFrameRate& rate = plan.rate;
  p.source_timing = rate.source_timing;
  // One output frame in encoder ticks: 3000 at 30 fps on 1/90000, or 1 on 1/30. The floor of 1
  // keeps stamps moving where a coarse base would round the step to 0.
  p.frame_step = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate.rate), p.encoder_time_base));
  // The same step on the input's clock, at the source's rate. With no known rate the field keeps
  // its default.
  if (source.frame_rate.num > 0 && source.frame_rate.den > 0)
    p.input_frame_step = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(source.frame_rate), p.input_time_base));
  // Filled in only now because it takes the start, the encoder's base and the input step settled
  // above; later changes to those fields would have to be made before this point.
  p.ticks = TickStage(TickClock{.input_time_base = p.input_time_base,
                                .tick = p.encoder_time_base,
                                .start_pts = p.start_pts,
                                .duration_seconds = p.duration_seconds,
                                .input_frame_step = p.input_frame_step});
  // Comes last, as it reads the open encoder and encoder_time_base from the processor.
  if (r.watermark) NOLU_TRY(add_watermark(p, s, rate.rate));
  return p;
}

}  // namespace nolu::transcode
