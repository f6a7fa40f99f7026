#include "transcode/audio_decode_ahead.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "media/ffmpeg_error.h"
#include "media/media_io.h"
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

AudioDecodeAhead::AudioDecodeAhead(AVFormatContext* input, std::vector<media::AudioTrackProcessor*> tracks)
    : input_(input), tracks_(std::move(tracks)), reader_input_(input), packet_(media::make_packet()) {
  try {
    reader_ = std::thread([this] { run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to spare: next() decodes one packet at a time on the job's thread.
  }
}

AudioDecodeAhead::~AudioDecodeAhead() { stop_reader(); }

void AudioDecodeAhead::stop_reader() {
  if (!reader_.joinable()) return;
  bool reading = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    reading = !ended_;
  }
  room_ready_.notify_all();
  if (reading) media::set_reads_interrupted(input_, true);
  reader_.join();
  stopped_ = true;
  if (reading) media::set_reads_interrupted(input_, false);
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
  std::lock_guard lock(mutex_);
  return !ended_ && !stopping_;
}

void AudioDecodeAhead::decode_packet(const AVPacket* packet) {
  DecodedAudioItem end = marker(DecodedAudioItem::Kind::PacketEnd, packet);
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    media::AudioTrackProcessor& track = *tracks_[t];
    if (track.input_stream_index != static_cast<std::size_t>(packet->stream_index)) continue;
    bool open = true;
    Status decoded = decode_audio_track_packet(track, packet, [&](media::FramePtr frame) {
      DecodedAudioItem item = marker(DecodedAudioItem::Kind::Frame, packet);
      item.track = t;
      item.frame = std::move(frame);
      open = push(std::move(item));
      return open ? Status{} : err(std::string("stopped"));
    });
    if (!open) return;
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

bool AudioDecodeAhead::push(DecodedAudioItem item) {
  const bool last = item.kind == DecodedAudioItem::Kind::End || item.kind == DecodedAudioItem::Kind::Failure;
  std::unique_lock lock(mutex_);
  if (threaded_) room_ready_.wait(lock, [this] { return stopping_ || queue_.size() < kDepth; });
  if (stopping_ || ended_) return false;
  queue_.push_back(std::move(item));
  if (last) ended_ = true;
  lock.unlock();
  item_ready_.notify_one();
  return true;
}

DecodedAudioItem AudioDecodeAhead::next(const std::function<bool()>& cancelled) {
  if (stopped_) return DecodedAudioItem{};
  std::unique_lock lock(mutex_);
  if (!threaded_) {
    while (queue_.empty() && !ended_) {
      lock.unlock();
      read_one();
      lock.lock();
    }
  }
  const auto available = [this] { return !queue_.empty() || ended_; };
  while (!item_ready_.wait_for(lock, kDecodeAheadCancelPoll, available)) {
    lock.unlock();
    if (cancelled && cancelled()) {
      stop_reader();
      return DecodedAudioItem{};
    }
    lock.lock();
  }
  if (queue_.empty()) return DecodedAudioItem{};
  DecodedAudioItem item = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  room_ready_.notify_one();
  return item;
}

}  // namespace nolu::transcode
