/*
 * Builds the libavfilter graph that runs one audio track's filter chain, and passes frames into
 * it. The two ends and a format filter are created first, then the chain's text is parsed into the
 * gap between them and the whole is configured. The other functions keep no pointers of their own:
 * they find the ends again by the fixed names given at creation. A caller adds frames, flushes
 * after the last one and pulls the results from the sink.
 */
#include "media/sound/audio_filter_graph.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
}

#include <fmt/format.h>

#include "media/ffmpeg/ffmpeg_error.h"

namespace nolu::media {
namespace {

// Both names serve twice, as filter names for the later lookups and as the labels a chain's text
// can use, [in] and [out].
constexpr const char* kSourceName = "in";
constexpr const char* kSinkName = "out";
constexpr const char* kFormatName = "nolu_out_format";

// Stereo in native order gives "0x3". Other orders use FFmpeg's description, and if that fails the
// channel count, such as "6c".
std::string layout_text(const AVChannelLayout& layout) {
  if (layout.order == AV_CHANNEL_ORDER_NATIVE) return fmt::format("0x{:x}", layout.u.mask);
  char buffer[128] = {};
  if (av_channel_layout_describe(&layout, buffer, sizeof buffer) < 0) return fmt::format("{}c", layout.nb_channels);
  return buffer;
}

// fmt throws on a null character pointer, so a format without a name is written as "none".
const char* sample_format_name(AVSampleFormat format) {
  const char* name = av_get_sample_fmt_name(format);
  return name ? name : "none";
}

// aformat pins what the encoder takes; both FFmpeg 5.1 and 8 accept these options,
// while the sink's own constraint options changed between them.
std::string output_format_args(std::uint32_t sample_rate, AVSampleFormat format, const AVChannelLayout& layout) {
  return fmt::format("sample_fmts={}:sample_rates={}:channel_layouts={}", sample_format_name(format), sample_rate,
                     layout_text(layout));
}

// Frees the list entries and their names only; the filters they point to belong to the graph.
struct InOutDeleter {
  void operator()(AVFilterInOut* io) const { avfilter_inout_free(&io); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

// The name is duplicated with FFmpeg's allocator because avfilter_inout_free frees it. Returns
// null when the entry cannot be allocated, which the caller checks.
InOutPtr make_inout(const char* name, AVFilterContext* filter) {
  InOutPtr io(avfilter_inout_alloc());
  if (!io) return io;
  io->name = av_strdup(name);
  io->filter_ctx = filter;
  io->pad_idx = 0;
  io->next = nullptr;
  return io;
}

}  // namespace

// The time base is one tick per sample, so frame timestamps must count samples: at 48000 Hz, a
// frame of 1024 samples moves the next timestamp on by 1024.
std::string audio_filter_source_args(std::uint32_t sample_rate, AVSampleFormat format, const AVChannelLayout& layout) {
  return fmt::format("time_base=1/{0}:sample_rate={0}:sample_fmt={1}:channel_layout={2}", sample_rate,
                     sample_format_name(format), layout_text(layout));
}

// The same rate, format and layout describe both ends, so a chain may change them midway and the
// format filter brings them back. Every early return frees the graph through its handle, and the
// filters with it.
Result<FilterGraphPtr> build_audio_filter_graph(std::uint32_t sample_rate, AVSampleFormat format,
                                                const AVChannelLayout& layout, int frame_size,
                                                const std::string& filter_text) {
  FilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return err("validate audio filter failed: " + av_error_text(AVERROR(ENOMEM)));

  const AVFilter* abuffer = avfilter_get_by_name("abuffer");
  if (!abuffer) return err("Failed to find abuffer filter");
  AVFilterContext* source = nullptr;
  const std::string source_args = audio_filter_source_args(sample_rate, format, layout);
  int ret = avfilter_graph_create_filter(&source, abuffer, kSourceName, source_args.c_str(), nullptr, graph.get());
  if (ret < 0) return err("create audio filter source failed: " + av_error_text(ret));

  const AVFilter* abuffersink = avfilter_get_by_name("abuffersink");
  if (!abuffersink) return err("Failed to find abuffersink filter");
  AVFilterContext* sink = nullptr;
  ret = avfilter_graph_create_filter(&sink, abuffersink, kSinkName, nullptr, nullptr, graph.get());
  if (ret < 0) return err("create audio filter sink failed: " + av_error_text(ret));
  if (!avfilter_graph_get_filter(graph.get(), kSinkName)) return err("Failed to get audio filter sink node");

  const AVFilter* aformat = avfilter_get_by_name("aformat");
  AVFilterContext* pin = nullptr;
  const std::string pin_args = output_format_args(sample_rate, format, layout);
  if (!aformat) return err("create audio filter sink failed: " + av_error_text(AVERROR_FILTER_NOT_FOUND));
  ret = avfilter_graph_create_filter(&pin, aformat, kFormatName, pin_args.c_str(), nullptr, graph.get());
  if (ret < 0) return err("create audio filter sink failed: " + av_error_text(ret));
  // Linked by hand, so the sink is already taken and the format filter's input is the one end left
  // open for the chain.
  ret = avfilter_link(pin, 0, sink, 0);
  if (ret < 0) return err("create audio filter sink failed: " + av_error_text(ret));

  // The chain reads from "in" and ends at the "out" label, which feeds the format pin.
  InOutPtr outputs = make_inout(kSourceName, source);
  // The lists are named from the chain's outside: "outputs" holds the source's open output,
  // "inputs" the open input that the chain must feed.
  InOutPtr inputs = make_inout(kSinkName, pin);
  if (!outputs || !inputs) return err("parse audio filter failed: " + av_error_text(AVERROR(ENOMEM)));
  // The parser takes over both lists and changes the pointers to whatever it leaves unlinked.
  // Ownership is released before the call and taken back after it, ahead of the error check, so
  // leftovers are freed once on either path.
  AVFilterInOut* raw_inputs = inputs.release();
  AVFilterInOut* raw_outputs = outputs.release();
  ret = avfilter_graph_parse_ptr(graph.get(), filter_text.c_str(), &raw_inputs, &raw_outputs, nullptr);
  inputs.reset(raw_inputs);
  outputs.reset(raw_outputs);
  if (ret < 0) return err("parse audio filter failed: " + av_error_text(ret));

  // Checks that every pad is linked and settles the formats between filters, adding conversions
  // where neighbours differ.
  ret = avfilter_graph_config(graph.get(), nullptr);
  if (ret < 0) return err("validate audio filter failed: " + av_error_text(ret));
  // Only a configured sink has the input link the frame size is set on.
  if (frame_size > 0) av_buffersink_set_frame_size(sink, static_cast<unsigned>(frame_size));
  return graph;
}

// After a successful call a reference-counted frame comes back empty, so its data must not be read
// again; the frame struct itself stays the caller's.
Status add_frame_to_audio_filter(AVFilterGraph* graph, AVFrame* frame) {
  if (!graph) return err("Audio filter graph not initialized");
  AVFilterContext* source = avfilter_graph_get_filter(graph, kSourceName);
  if (!source) return err("Audio filter source not found");
  int ret = av_buffersrc_add_frame(source, frame);
  if (ret < 0) return err("audio filter source add frame failed: " + av_error_text(ret));
  return {};
}

Status flush_audio_filter(AVFilterGraph* graph) {
  if (!graph) return err("Audio filter graph not initialized");
  AVFilterContext* source = avfilter_graph_get_filter(graph, kSourceName);
  if (!source) return err("Audio filter source not found");
  // A null frame marks the end of input. Filters may still hold samples at this point, so the sink
  // has to be pulled again after the flush to get the tail.
  int ret = av_buffersrc_add_frame(source, nullptr);
  if (ret < 0) return err("audio filter source flush failed: " + av_error_text(ret));
  return {};
}

// The pointer is borrowed from the graph and is valid only while the graph lives. A null graph
// gives the same error as a missing sink.
Result<AVFilterContext*> audio_filter_sink(AVFilterGraph* graph) {
  AVFilterContext* sink = graph ? avfilter_graph_get_filter(graph, kSinkName) : nullptr;
  if (!sink) return err("Audio filter sink not found");
  return sink;
}

}  // namespace nolu::media
