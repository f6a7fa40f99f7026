/*
 * Runs on the reader thread and turns each input packet into a run of queue items: a start marker,
 * the encoder frames cut while it was decoded, then an end marker or a failure. Each track's FIFO
 * stage calls back into this object instead of the encoder, so frames are queued for the job's
 * thread, which takes them through next().
 */
#include "transcode/audio_decode_ahead.h"

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "transcode/audio_track.h"

namespace nolu::transcode {
namespace {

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
    : tracks_(std::move(tracks)), packet_(media::make_packet()), loop_(input, kDepth, "nolu-decode") {
  // Without the reserve, adding the second track's function could move the first and leave
  // tracks_[0].encoder_input dangling.
  encoder_inputs_.reserve(tracks_.size());  // the contexts keep pointers into it
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    encoder_inputs_.emplace_back([this, t](const AVFrame* frame) { return queue_encoder_frame(t, frame); });
    tracks_[t].encoder_input = &encoder_inputs_.back();
    tracks_[t].hand_over = false;
  }
  // Started last, since the reader thread uses the callbacks wired above.
  loop_.start([this](media::PacketReader& reader) { return read_one(reader); });
}

AudioDecodeAhead::~AudioDecodeAhead() = default;

bool AudioDecodeAhead::read_one(media::PacketReader& reader) {
  const bool more = packet_ && reader.next(packet_.get()) == media::PacketReader::Status::Packet;
  if (!more) {
    push(marker(DecodedAudioItem::Kind::End, nullptr));
    return false;
  }
  if (!push(marker(DecodedAudioItem::Kind::PacketStart, packet_.get()))) return false;
  decode_packet(packet_.get());
  return !loop_.ended();
}

void AudioDecodeAhead::decode_packet(const AVPacket* packet) {
  DecodedAudioItem end = marker(DecodedAudioItem::Kind::PacketEnd, packet);
  // The FIFO's callback receives only a frame, so the packet it belongs to is remembered here.
  decoding_ = packet;
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    AudioTrackContext& ctx = tracks_[t];
    if (ctx.track.input_stream_index != static_cast<std::size_t>(packet->stream_index)) continue;
    Status decoded = decode_audio_track_packet(
        ctx.track, packet, [&ctx](media::FramePtr frame) { return encode_resampled_frame(ctx, frame.get()); });
    // Checked before the status: a closed queue also comes back as an error, which must not be
    // queued as a decoding failure.
    if (!queue_open_) return;
    if (!decoded.ok()) {
      DecodedAudioItem failure = marker(DecodedAudioItem::Kind::Failure, packet);
      failure.error = fmt::format(failure_text::kAudioPacketFailed, packet->stream_index, decoded.error());
      push(std::move(failure));
      return;
    }
    // Stays false when no track reads this packet's stream.
    end.taken = true;
  }
  push(std::move(end));
}

Status AudioDecodeAhead::queue_encoder_frame(std::size_t track, const AVFrame* frame) {
  // The item carries the packet's pts, the frame its own stamp. From an empty FIFO with frame size
  // 1024, a packet of 2500 samples gives two items with equal pts; the other 452 samples leave
  // under a later packet.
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
  return loop_.push(std::move(item), last);
}

DecodedAudioItem AudioDecodeAhead::next(const std::function<bool()>& cancelled) { return loop_.next(cancelled); }

}  // namespace nolu::transcode
