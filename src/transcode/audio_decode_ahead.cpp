#include "transcode/audio_decode_ahead.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "media/ffmpeg_error.h"
#include "media/media_io.h"
#include "media/packet_read_ahead.h"
#include "transcode/audio_track.h"

namespace nolu::transcode {
namespace {

// How often a job waiting for a slow read asks whether it was cancelled.
constexpr std::chrono::milliseconds kDecodeAheadCancelPoll{20};

DecodedAudioItem marker(DecodedAudioItem::Kind kind, const AVPacket* packet) {
  DecodedAudioItem item;
  item.kind = kind;
  if (packet) {
    item.stream_index = packet->stream_index;
    item.pts = packet->pts;
  }
  return item;
}

}  // namespace

AudioDecodeAhead::AudioDecodeAhead(AVFormatContext* input, std::vector<AudioTrackContext> tracks)
    : input_(input), tracks_(std::move(tracks)), reader_input_(input), packet_(media::make_packet()) {
  encoder_inputs_.reserve(tracks_.size());  // the contexts keep pointers into it
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    encoder_inputs_.emplace_back([this, t](const AVFrame* frame) { return queue_encoder_frame(t, frame); });
    tracks_[t].encoder_input = &encoder_inputs_.back();
    tracks_[t].hand_over = false;
  }
  threaded_ = true;  // before the thread starts: its pushes read it
  try {
    reader_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to spare: next() decodes one packet at a time on the job's thread.
    threaded_ = false;
  }
}

AudioDecodeAhead::~AudioDecodeAhead() { stop_reader(); }

void AudioDecodeAhead::stop_reader() {
  if (!reader_.joinable()) return;
  media::join_reading_thread(reader_, input_, handoff_.stop());
  stopped_ = true;
}

void AudioDecodeAhead::run() {
  pthread_setname_np(pthread_self(), "nolu-decode");
  media::mark_thread_as_reading_for_another();
  while (read_one()) {
  }
}

bool AudioDecodeAhead::read_one() {
  const bool more = packet_ && reader_input_.next(packet_.get()) == media::PacketReader::Status::Packet;
  if (!more) {
    push(marker(DecodedAudioItem::Kind::End, nullptr));
    return false;
  }
  if (!push(marker(DecodedAudioItem::Kind::PacketStart, packet_.get()))) return false;
  decode_packet(packet_.get());
  return threaded_ ? !handoff_.finished() : !inline_ended_;
}

void AudioDecodeAhead::decode_packet(const AVPacket* packet) {
  DecodedAudioItem end = marker(DecodedAudioItem::Kind::PacketEnd, packet);
  decoding_ = packet;
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    AudioTrackContext& ctx = tracks_[t];
    if (ctx.track.input_stream_index != static_cast<std::size_t>(packet->stream_index)) continue;
    Status decoded = decode_audio_track_packet(
        ctx.track, packet, [&ctx](media::FramePtr frame) { return encode_resampled_frame(ctx, frame.get()); });
    if (!queue_open_) return;
    if (!decoded.ok()) {
      DecodedAudioItem failure = marker(DecodedAudioItem::Kind::Failure, packet);
      failure.error = fmt::format("处理音频包失败(ist={}): {}", packet->stream_index, decoded.error());
      push(std::move(failure));
      return;
    }
    end.taken = true;
  }
  push(std::move(end));
}

Status AudioDecodeAhead::queue_encoder_frame(std::size_t track, const AVFrame* frame) {
  DecodedAudioItem item = marker(DecodedAudioItem::Kind::Frame, decoding_);
  item.track = track;
  // A new reference to the same buffers: the FIFO's frame goes back to its pool when the
  // encoder is done with it.
  item.frame.reset(av_frame_clone(frame));
  if (!item.frame) return err("encode send_frame failed: " + media::av_error_text(AVERROR(ENOMEM)));
  queue_open_ = push(std::move(item));
  return queue_open_ ? Status{} : err(std::string("stopped"));
}

bool AudioDecodeAhead::push(DecodedAudioItem item) {
  const bool last = item.kind == DecodedAudioItem::Kind::End || item.kind == DecodedAudioItem::Kind::Failure;
  if (!threaded_) {
    if (inline_ended_) return false;
    inline_queue_.push_back(std::move(item));
    inline_ended_ = last;
    return true;
  }
  if (!handoff_.push(std::move(item))) return false;
  if (last) handoff_.finish();
  return true;
}

DecodedAudioItem AudioDecodeAhead::next(const std::function<bool()>& cancelled) {
  if (stopped_) return DecodedAudioItem{};
  if (!threaded_) {
    while (inline_queue_.empty() && !inline_ended_) read_one();
    if (inline_queue_.empty()) return DecodedAudioItem{};
    DecodedAudioItem item = std::move(inline_queue_.front());
    inline_queue_.pop_front();
    return item;
  }
  DecodedAudioItem item;
  const auto took = handoff_.take_unless_cancelled(item, kDecodeAheadCancelPoll, cancelled);
  if (took == base::BoundedHandoff<DecodedAudioItem>::Take::Cancelled) stop_reader();
  return took == base::BoundedHandoff<DecodedAudioItem>::Take::Item ? std::move(item) : DecodedAudioItem{};
}

}  // namespace nolu::transcode
