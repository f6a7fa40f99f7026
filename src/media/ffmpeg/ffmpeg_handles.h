// Owners for FFmpeg objects. Each alias is a std::unique_ptr whose deleter calls the
// matching FFmpeg free function, so every object is released on every path.
//
// Ownership rules:
//   - InputFormatPtr owns an input opened with avformat_open_input (closed with
//     avformat_close_input, which also frees its streams and I/O context). Its deleter
//     also keeps the state behind the input's interrupt callback alive until the input
//     is closed (media_io.h installs one on every user file).
//   - OutputFormatPtr owns a muxer context from avformat_alloc_output_context2 and the
//     AVIOContext in its pb (closed unless the muxer is AVFMT_NOFILE). It does not write
//     the trailer: the job decides whether a file is finished, and finishes it through
//     its sink (media/encode/output_sink.h), which closes the pb itself.
//   - CodecContextPtr, FramePtr, PacketPtr, SwrPtr, SwsPtr and FilterGraphPtr free their
//     object; filter instances belong to their graph and are never freed alone.
//   - Dictionary owns an AVDictionary; pass address() to calls that may replace it.
//   - ChannelLayout owns an AVChannelLayout (custom layouts allocate).
// None of these objects is thread-safe: one owner, one thread at a time.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace nolu::media {

struct InputFormatDeleter {
  std::shared_ptr<void> interrupt_state;  // read by ctx->interrupt_callback; freed after the close
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct OutputFormatDeleter {
  void operator()(AVFormatContext* ctx) const {
    if (ctx->pb && ctx->oformat && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwrDeleter {
  void operator()(SwrContext* swr) const { swr_free(&swr); }
};
struct SwsDeleter {
  void operator()(SwsContext* sws) const { sws_freeContext(sws); }
};
struct FilterGraphDeleter {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

// Allocation helpers; each returns an empty pointer when FFmpeg is out of memory.
inline FramePtr make_frame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr make_packet() { return PacketPtr(av_packet_alloc()); }
inline CodecContextPtr make_codec_context(const AVCodec* codec) {
  return CodecContextPtr(avcodec_alloc_context3(codec));
}

class Dictionary {
 public:
  Dictionary() = default;
  ~Dictionary() { av_dict_free(&dict_); }
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  Dictionary(Dictionary&& other) noexcept : dict_(other.dict_) { other.dict_ = nullptr; }
  Dictionary& operator=(Dictionary&& other) noexcept {
    if (this != &other) {
      av_dict_free(&dict_);
      dict_ = other.dict_;
      other.dict_ = nullptr;
    }
    return *this;
  }

  void set(const std::string& key, const std::string& value) { av_dict_set(&dict_, key.c_str(), value.c_str(), 0); }
  AVDictionary* get() const { return dict_; }
  AVDictionary** address() { return &dict_; }
  int count() const { return av_dict_count(dict_); }

 private:
  AVDictionary* dict_ = nullptr;
};

class ChannelLayout {
 public:
  ChannelLayout() = default;
  explicit ChannelLayout(const AVChannelLayout& layout) { av_channel_layout_copy(&layout_, &layout); }
  ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
  ChannelLayout(const ChannelLayout& other) { av_channel_layout_copy(&layout_, &other.layout_); }
  ChannelLayout& operator=(const ChannelLayout& other) {
    if (this != &other) av_channel_layout_copy(&layout_, &other.layout_);
    return *this;
  }
  ChannelLayout(ChannelLayout&& other) noexcept : layout_(other.layout_) { other.layout_ = AVChannelLayout{}; }
  ChannelLayout& operator=(ChannelLayout&& other) noexcept {
    if (this != &other) {
      av_channel_layout_uninit(&layout_);
      layout_ = other.layout_;
      other.layout_ = AVChannelLayout{};
    }
    return *this;
  }

  // The FFmpeg default layout for a channel count: 1 is mono, 2 stereo, 6 is 5.1.
  static ChannelLayout default_for(int channels) {
    ChannelLayout l;
    av_channel_layout_default(&l.layout_, channels);
    return l;
  }

  const AVChannelLayout& get() const { return layout_; }
  AVChannelLayout* ptr() { return &layout_; }
  int channels() const { return layout_.nb_channels; }
  bool operator==(const ChannelLayout& other) const { return av_channel_layout_compare(&layout_, &other.layout_) == 0; }

 private:
  AVChannelLayout layout_{};
};

}  // namespace nolu::media
