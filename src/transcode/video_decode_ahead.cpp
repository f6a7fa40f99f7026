/*
 * Reads an input and decodes one of its streams ahead of the job, on a separate thread if one can
 * be started. run() repeats read_one(), which hands packets of other streams on unchanged and puts
 * those of the chosen stream through decode(); packets, pictures, failures and the end leave as
 * items through push(). The job takes them with next(). Without a thread, next() itself calls
 * read_one() and push() fills a plain queue instead of the handoff. After stop_reader() has joined
 * the thread, next() gives only default items.
 */
#include "transcode/video_decode_ahead.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "media/ffmpeg_error.h"
#include "media/media_io.h"
#include "media/packet_read_ahead.h"

namespace nolu::transcode {
namespace {

// How often a job waiting for a slow read or decode asks whether it was cancelled.
constexpr std::chrono::milliseconds kCancelPoll{20};

VideoDecodeItem failure_item(std::string text) {
  VideoDecodeItem item;
  item.kind = VideoDecodeItem::Kind::Failure;
  item.error = std::move(text);
  return item;
}

bool no_picture_now(int ret) { return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF; }

}  // namespace

// Answers true with a picture and false when there is none for now. For other errors the callback
// chooses between trying again, stopping quietly and failing the job.
Result<bool> receive_picture(const VideoDecoding& decoding, AVFrame* picture) {
  for (;;) {
    const int ret = avcodec_receive_frame(decoding.decoder, picture);
    if (ret >= 0) return true;
    if (no_picture_now(ret)) return false;
    switch (decoding.receive_failed(ret)) {
      case ReceiveFailure::SkipPicture: continue;
      case ReceiveFailure::StopReceiving: return false;
      case ReceiveFailure::FailJob: return err(decoding.receive_failure_text(ret));
    }
  }
}

VideoDecodeAhead::VideoDecodeAhead(AVFormatContext* input, VideoDecoding decoding)
    : input_(input), decoding_(std::move(decoding)), inline_reader_(input) {
  threaded_ = true;  // before the thread starts: its pushes read it
  try {
    reader_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    threaded_ = false;  // no thread to spare: next() reads and decodes on the job's thread
  }
}

VideoDecodeAhead::~VideoDecodeAhead() { stop_reader(); }

void VideoDecodeAhead::stop_reader() {
  // False if no thread was started or it was joined before, so the destructor may follow a
  // cancelled next().
  if (!reader_.joinable()) return;
  media::join_reading_thread(reader_, input_, handoff_.stop());
  stopped_ = true;
}

void VideoDecodeAhead::run() {
  pthread_setname_np(pthread_self(), "nolu-decode");
  media::mark_thread_as_reading_for_another();
  media::PacketReader reader(input_);
  while (read_one(reader)) {
  }
  handoff_.finish();
}

bool VideoDecodeAhead::read_one(media::PacketReader& reader) {
  media::PacketPtr packet = media::make_packet();
  if (!packet) {
    push(failure_item(media::av_error_text(AVERROR(ENOMEM))));
    return false;
  }
  if (reader.next(packet.get()) != media::PacketReader::Status::Packet) {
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
  if (Status sent = decoding_.send(packet); !sent.ok()) {
    VideoDecodeItem item = failure_item(sent.error());
    // Lets the receiver tell a packet the decoder refused from a failure while receiving or
    // allocating.
    item.failed_sending = true;
    push(std::move(item));
    return false;
  }
  for (;;) {
    // Each picture needs a new frame, because the item takes the last one with it.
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
  if (threaded_) return handoff_.push(std::move(item));
  if (inline_ended_) return false;
  // The end or a failure is still queued, but later pushes are refused.
  inline_ended_ = item.kind == VideoDecodeItem::Kind::End || item.kind == VideoDecodeItem::Kind::Failure;
  inline_queue_.push_back(std::move(item));
  return true;
}

VideoDecodeItem VideoDecodeAhead::next(const std::function<bool()>& cancelled) {
  if (stopped_) return VideoDecodeItem{};
  if (!threaded_) {
    // One packet may give no picture or several, so reading goes on until something is queued or
    // the input ends.
    while (inline_queue_.empty() && !inline_ended_) {
      if (!read_one(inline_reader_)) inline_ended_ = true;
    }
    if (inline_queue_.empty()) return VideoDecodeItem{};
    VideoDecodeItem item = std::move(inline_queue_.front());
    inline_queue_.pop_front();
    return item;
  }
  VideoDecodeItem item;
  const auto took = handoff_.take_unless_cancelled(item, kCancelPoll, cancelled);
  // The thread is joined before returning, so the reader is no longer using the input when the job
  // sees the cancellation.
  if (took == base::BoundedHandoff<VideoDecodeItem>::Take::Cancelled) stop_reader();
  return took == base::BoundedHandoff<VideoDecodeItem>::Take::Item ? std::move(item) : VideoDecodeItem{};
}

}  // namespace nolu::transcode
