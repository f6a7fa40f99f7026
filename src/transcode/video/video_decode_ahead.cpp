/*
 * Reads packets and decodes the video stream on a reader thread, which calls read_one for each
 * packet; next() hands the queued items to the job's thread. The order of items follows the order
 * of pushes, and an End or Failure item closes the queue.
 */
#include "transcode/video/video_decode_ahead.h"

#include "media/ffmpeg/ffmpeg_error.h"

namespace nolu::transcode {
namespace {

VideoDecodeItem failure_item(std::string text) {
  VideoDecodeItem item;
  item.kind = VideoDecodeItem::Kind::Failure;
  item.error = std::move(text);
  return item;
}

bool no_picture_now(int ret) { return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF; }

}  // namespace

Result<bool> receive_picture(const VideoDecoding& decoding, AVFrame* picture) {
  for (;;) {
    const int ret = avcodec_receive_frame(decoding.decoder, picture);
    if (ret >= 0) return true;
    if (no_picture_now(ret)) return false;
    switch (decoding.receive_failed(ret)) {
      // Continues the enclosing loop and asks the decoder again, so receive_failed must not answer
      // this way forever for an error that persists.
      case ReceiveFailure::SkipPicture: continue;
      case ReceiveFailure::StopReceiving: return false;
      case ReceiveFailure::FailJob: return err(decoding.receive_failure_text(ret));
    }
  }
}

VideoDecodeAhead::VideoDecodeAhead(AVFormatContext* input, VideoDecoding decoding)
    : decoding_(std::move(decoding)), loop_(input, kDepth, "nolu-decode") {
  loop_.start([this](media::PacketReader& reader) { return read_one(reader); });
}

VideoDecodeAhead::~VideoDecodeAhead() = default;

bool VideoDecodeAhead::read_one(media::PacketReader& reader) {
  media::PacketPtr packet = media::make_packet();
  if (!packet) {
    push(failure_item(media::av_error_text(AVERROR(ENOMEM))));
    return false;
  }
  if (reader.next(packet.get()) != media::PacketReader::Status::Packet) {
    // A default item has kind End, and any status other than Packet leads here. The decoder is not
    // drained: pictures it still holds are left for the job's thread.
    push(VideoDecodeItem{});
    return false;
  }
  if (static_cast<std::size_t>(packet->stream_index) == decoding_.stream_index) return decode(packet.get());
  VideoDecodeItem item;
  item.kind = VideoDecodeItem::Kind::Packet;
  item.packet = std::move(packet);
  return push(std::move(item));
}

bool VideoDecodeAhead::decode(const AVPacket* packet) {
  // The flag lets the job tell a refused packet from a failed picture, as both arrive as Failure.
  if (Status sent = decoding_.send(packet); !sent.ok()) {
    VideoDecodeItem item = failure_item(sent.error());
    item.failed_sending = true;
    push(std::move(item));
    return false;
  }
  for (;;) {
    // A new frame for each round, because the queued item takes the previous one over. One packet
    // may give no picture or several, so the loop runs until the decoder has none left.
    media::FramePtr frame = media::make_frame();
    if (!frame) {
      push(failure_item(media::av_error_text(AVERROR(ENOMEM))));
      return false;
    }
    const Result<bool> received = receive_picture(decoding_, frame.get());
    if (!received.ok()) {
      push(failure_item(received.error()));
      return false;
    }
    if (!*received) return true;
    VideoDecodeItem item;
    item.kind = VideoDecodeItem::Kind::Picture;
    item.frame = std::move(frame);
    if (!push(std::move(item))) return false;
  }
}

bool VideoDecodeAhead::push(VideoDecodeItem item) {
  // Marks the item after which nothing follows, so the loop knows that the reader is done.
  const bool last = item.kind == VideoDecodeItem::Kind::End || item.kind == VideoDecodeItem::Kind::Failure;
  return loop_.push(std::move(item), last);
}

VideoDecodeItem VideoDecodeAhead::next(const std::function<bool()>& cancelled) { return loop_.next(cancelled); }

}  // namespace nolu::transcode
