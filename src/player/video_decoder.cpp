/*
 * Reads one video stream through FFmpeg and returns its frames as RGB24 pictures of a size fixed
 * at opening. next_frame() asks the codec for a picture first and feeds it another packet only
 * when it has none ready. Each picture is scaled into the same RGB frame, which is why a returned
 * pointer is short-lived. A seek takes two calls, seek_ms() to move the reader and then flush() to
 * empty the codec.
 */
#include "player/video_decoder.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <limits>

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_io.h"
#include "media/decode/stream_decoder.h"

namespace nolu::player {

// Owns the FFmpeg objects. Members are destroyed in reverse order, so the codec goes before the
// input it was opened from.
struct VideoDecoder::State {
  media::InputFormatPtr input;
  media::CodecContextPtr codec;
  media::SwsPtr scaler;
  media::PacketPtr packet = media::make_packet();
  media::FramePtr decoded = media::make_frame();
  media::FramePtr rgb = media::make_frame();
  int stream_index = -1;
  FrameSize size;
  // Set once the reader has hit the end and the codec was told to drain; a successful seek clears
  // it.
  bool input_done = false;
  bool has_audio = false;
};

namespace {

std::string av_failure(int code) { return media::av_error_text(code); }

}  // namespace

VideoDecoder::VideoDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because unique_ptr needs the complete State to delete it.
VideoDecoder::~VideoDecoder() = default;

namespace {

Status open_stream_codec(VideoDecoder::State& s) {
  const AVStream* stream = s.input->streams[s.stream_index];
  auto codec = media::open_stream_decoder(stream, media::DecoderOptions{.thread_count = 0});
  if (!codec.ok()) return err(av_failure(codec.error().code));
  s.codec = std::move(codec).value();
  return {};
}

// Format and size must be set first, as av_frame_get_buffer works out the allocation from them.
// Rows may be padded for alignment, so readers have to step by linesize and not by width * 3.
Status allocate_rgb(VideoDecoder::State& s) {
  s.rgb->format = AV_PIX_FMT_RGB24;
  s.rgb->width = static_cast<int>(s.size.width);
  s.rgb->height = static_cast<int>(s.size.height);
  if (int rc = av_frame_get_buffer(s.rgb.get(), 0); rc < 0) return err(av_failure(rc));
  return {};
}

Status scale_into_rgb(VideoDecoder::State& s) {
  const AVFrame* f = s.decoded.get();
  // sws_getCachedContext either returns the old context or frees it and makes a new one, so
  // ownership is released to it first; otherwise it could be freed twice. Asking on every frame
  // also copes with a source whose size or pixel format changes midway, while the output size
  // stays the same.
  s.scaler.reset(sws_getCachedContext(s.scaler.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                      static_cast<int>(s.size.width), static_cast<int>(s.size.height), AV_PIX_FMT_RGB24,
                                      SWS_AREA, nullptr, nullptr, nullptr));
  if (!s.scaler) return err(std::string("cannot convert the picture to RGB"));
  if (int rc = av_frame_make_writable(s.rgb.get()); rc < 0) return err(av_failure(rc));
  sws_scale(s.scaler.get(), f->data, f->linesize, 0, f->height, s.rgb->data, s.rgb->linesize);
  return {};
}

// AV_NOPTS_VALUE is an ordinary int64 value and would otherwise pass for a real, hugely negative
// time.
std::optional<std::int64_t> known(std::int64_t ts) {
  if (ts == AV_NOPTS_VALUE) return std::nullopt;
  return ts;
}

}  // namespace

Result<std::unique_ptr<VideoDecoder>> VideoDecoder::open(const std::string& path, std::optional<FrameSize> box) {
  NOLU_TRY(media::ffmpeg_init_once());
  auto opened = media::open_media_input(path);
  if (!opened) return err(opened.error().text);
  auto s = std::make_unique<State>();
  // The packet and frames are allocated by State's member initialisers, which cannot return an
  // error, so it is checked here.
  if (!s->packet || !s->decoded || !s->rgb) return err(av_failure(AVERROR(ENOMEM)));
  s->input = std::move(*opened);
  s->stream_index = av_find_best_stream(s->input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (s->stream_index < 0) return err(std::string("no video stream"));
  s->has_audio = av_find_best_stream(s->input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
  NOLU_TRY(open_stream_codec(*s));
  // Negative sizes are raised to 0 before the cast, which would turn them into huge unsigned
  // values.
  const FrameSize source{static_cast<std::uint32_t>(std::max(0, s->codec->width)),
                         static_cast<std::uint32_t>(std::max(0, s->codec->height))};
  if (box && box->width > 0 && box->height > 0) {
    NOLU_ASSIGN_OR_RETURN(s->size, fit_into_box(source, *box));
  } else {
    if (source.width == 0 || source.height == 0) return err(std::string(kCannotResizeText));
    s->size = source;
  }
  NOLU_TRY(allocate_rgb(*s));
  // The constructor is private, out of reach of std::make_unique.
  return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(s)));
}

// Loops until the codec yields a picture, the input is used up or an error occurs. One call may
// read many packets, since codecs can hold pictures back and packets of other streams are passed
// over.
Result<DecodedFrame, DecodeFailure> VideoDecoder::next_frame() {
  State& s = *state_;
  while (true) {
    int rc = avcodec_receive_frame(s.codec.get(), s.decoded.get());
    if (rc >= 0) {
      if (auto scaled = scale_into_rgb(s); !scaled) return Err{DecodeFailure{false, scaled.error()}};
      // Timestamps are copied out before the unref below, which resets them.
      DecodedFrame frame{s.rgb->data[0], s.rgb->linesize[0], s.size, known(s.decoded->best_effort_timestamp),
                         known(s.decoded->pts)};
      av_frame_unref(s.decoded.get());
      return frame;
    }
    if (rc == AVERROR_EOF) return Err{DecodeFailure{true, av_failure(rc)}};
    if (rc != AVERROR(EAGAIN)) return Err{DecodeFailure{false, av_failure(rc)}};
    // The codec wants more input but there is none left, so this too is reported as the end.
    if (s.input_done) return Err{DecodeFailure{true, av_failure(AVERROR_EOF)}};
    rc = av_read_frame(s.input.get(), s.packet.get());
    if (rc == AVERROR_EOF) {
      s.input_done = true;
      // A null packet starts draining: the codec hands out the pictures it still holds, then
      // returns AVERROR_EOF.
      avcodec_send_packet(s.codec.get(), nullptr);
      continue;
    }
    if (rc < 0) return Err{DecodeFailure{false, av_failure(rc)}};
    if (s.packet->stream_index == s.stream_index) rc = avcodec_send_packet(s.codec.get(), s.packet.get());
    // Every packet read has to be released, including those of other streams that were not sent.
    av_packet_unref(s.packet.get());
    // A damaged packet (AVERROR_INVALIDDATA) is skipped and decoding goes on with the next one.
    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) return Err{DecodeFailure{false, av_failure(rc)}};
  }
}

Status VideoDecoder::seek_ms(std::int64_t milliseconds) {
  State& s = *state_;
  const AVStream* stream = s.input->streams[s.stream_index];
  // Converts to the stream's own units: 1500 ms at a time base of 1/90000 becomes 135000.
  const std::int64_t ts = av_rescale_q(milliseconds, AVRational{1, 1000}, stream->time_base);
  // The backward flag picks a keyframe at or before the target, so the first frames decoded may be
  // earlier than the time asked for.
  int rc = av_seek_frame(s.input.get(), s.stream_index, ts, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) return err(av_failure(rc));
  s.input_done = false;
  return {};
}

// Discards the codec's buffered pictures and also ends draining, without which it would accept no
// packets after a seek back from the end.
void VideoDecoder::flush() { avcodec_flush_buffers(state_->codec.get()); }

FrameSize VideoDecoder::output_size() const { return state_->size; }
int VideoDecoder::time_base_num() const { return state_->input->streams[state_->stream_index]->time_base.num; }
int VideoDecoder::time_base_den() const { return state_->input->streams[state_->stream_index]->time_base.den; }
bool VideoDecoder::has_audio_stream() const { return state_->has_audio; }

double VideoDecoder::duration_seconds() const {
  const AVStream* stream = state_->input->streams[state_->stream_index];
  // The stream counts in its own time base: 900000 at 1/90000 is 10 s.
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.den != 0) {
    const double seconds = static_cast<double>(stream->duration) * stream->time_base.num / stream->time_base.den;
    if (seconds > 0) return seconds;
  }
  // The container's duration is in AV_TIME_BASE units, which are microseconds.
  if (state_->input->duration > 0) return static_cast<double>(state_->input->duration) / AV_TIME_BASE;
  return 0.0;
}

}  // namespace nolu::player
