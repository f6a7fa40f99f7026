/*
 * Runs decoded pictures through a small FFmpeg filter graph that turns them. turn_upright is the
 * way in: it calls rebuild when there is no graph yet or the picture no longer matches the
 * remembered size and format, then pushes one reference into the source and pulls one picture from
 * the sink. rebuild fills the graph members only once the whole new graph is configured.
 */
#include "transcode/video/video_upright_stage.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

#include <fmt/format.h>

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/decode/video_decoding.h"

namespace nolu::transcode {

using media::av_error_text;

UprightStage::UprightStage(media::DisplayTurn turn, AVRational time_base) : turn_(turn), time_base_(time_base) {
  // The buffer source refuses a time base that is not positive, so one such as 0/1 becomes
  // 1/90000.
  if (time_base_.num <= 0 || time_base_.den <= 0) time_base_ = AVRational{1, 90000};
}

Status UprightStage::rebuild(const AVFrame* picture) {
  const auto format = media::scalable_picture_format(picture);
  if (!format || picture->width <= 0 || picture->height <= 0) return err(av_error_text(AVERROR_INVALIDDATA));
  const AVRational aspect = picture->sample_aspect_ratio.num > 0 ? picture->sample_aspect_ratio : AVRational{1, 1};
  const std::string args =
      fmt::format("video_size={}x{}:pix_fmt={}:time_base={}/{}:pixel_aspect={}/{}", picture->width, picture->height,
                  av_get_pix_fmt_name(*format), time_base_.num, time_base_.den, aspect.num, aspect.den);
  media::FilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return err(av_error_text(AVERROR(ENOMEM)));
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  int ret =
      avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph.get());
  if (ret >= 0)
    ret = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph.get());
  if (ret < 0) return err(av_error_text(ret));
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (outputs && inputs) {
    // The names look crossed because they are seen from outside the parsed chain: the source's
    // open output feeds the chain's start, and the chain's end feeds the sink.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    ret = avfilter_graph_parse_ptr(graph.get(), media::upright_filter_chain(turn_).c_str(), &inputs, &outputs, nullptr);
  } else {
    ret = AVERROR(ENOMEM);
  }
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (ret >= 0) ret = avfilter_graph_config(graph.get(), nullptr);
  if (ret < 0) return err(av_error_text(ret));
  // The members are untouched up to here, so a failed rebuild leaves the former graph in place.
  // source_ and sink_ belong to the graph and die with it.
  graph_ = std::move(graph);
  source_ = source;
  sink_ = sink;
  width_ = picture->width;
  height_ = picture->height;
  format_ = picture->format;
  return {};
}

Result<media::FramePtr> UprightStage::turn_upright(const AVFrame* picture) {
  if (!graph_ || picture->width != width_ || picture->height != height_ || picture->format != format_)
    NOLU_TRY(rebuild(picture));
  media::FramePtr in = media::make_frame();
  media::FramePtr out = media::make_frame();
  if (!in || !out) return err(av_error_text(AVERROR(ENOMEM)));
  // av_buffersrc_add_frame takes over the reference it is given, so it gets a new one and the
  // caller's picture keeps its own.
  if (int ret = av_frame_ref(in.get(), picture); ret < 0) return err(av_error_text(ret));
  if (int ret = av_buffersrc_add_frame(source_, in.get()); ret < 0) return err(av_error_text(ret));
  if (int ret = av_buffersink_get_frame(sink_, out.get()); ret < 0) return err(av_error_text(ret));
  return out;
}

}  // namespace nolu::transcode
