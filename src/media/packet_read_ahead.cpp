#include "media/packet_read_ahead.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "media/media_io.h"

namespace nolu::media {
namespace {

// How often a consumer waiting for a slow read asks whether it was cancelled: the
// reads of a job on its own thread were interrupted within one read.
constexpr std::chrono::milliseconds kCancelPoll{20};

}  // namespace

PacketReadAhead::PacketReadAhead(AVFormatContext* input, std::size_t depth)
    : input_(input), depth_(depth == 0 ? 1 : depth), inline_reader_(input) {
  try {
    reader_ = std::thread([this] { read_all(); });
  } catch (const std::system_error&) {
    // No thread to spare: the caller reads for itself.
  }
}

PacketReadAhead::~PacketReadAhead() { stop_reader(); }

void PacketReadAhead::stop_reader() {
  if (!reader_.joinable()) return;
  bool reading = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    reading = !ended_;
  }
  room_ready_.notify_all();
  if (reading) set_reads_interrupted(input_, true);
  reader_.join();
  stopped_ = true;
  if (reading) set_reads_interrupted(input_, false);
}

void PacketReadAhead::read_all() {
  pthread_setname_np(pthread_self(), "nolu-read");
  mark_thread_as_reading_for_another();
  PacketReader reader(input_);
  for (;;) {
    PacketPtr packet = make_packet();
    const bool more = packet && reader.next(packet.get()) == PacketReader::Status::Packet;
    std::unique_lock lock(mutex_);
    if (!more) {
      ended_ = true;
      last_error_ = packet ? reader.last_error() : AVERROR(ENOMEM);
      packet_ready_.notify_one();
      return;
    }
    room_ready_.wait(lock, [this] { return stopping_ || queue_.size() < depth_; });
    if (stopping_) {
      ended_ = true;
      return;
    }
    queue_.push_back(std::move(packet));
    packet_ready_.notify_one();
  }
}

PacketReader::Status PacketReadAhead::next(AVPacket* packet, const std::function<bool()>& cancelled) {
  if (stopped_) return PacketReader::Status::End;
  if (!reader_.joinable()) {
    const PacketReader::Status status = inline_reader_.next(packet);
    last_error_ = inline_reader_.last_error();
    return status;
  }
  std::unique_lock lock(mutex_);
  const auto available = [this] { return !queue_.empty() || ended_; };
  while (!packet_ready_.wait_for(lock, kCancelPoll, available)) {
    lock.unlock();
    const bool stop = cancelled && cancelled();
    if (stop) {
      stop_reader();
      return PacketReader::Status::End;
    }
    lock.lock();
  }
  if (queue_.empty()) return PacketReader::Status::End;
  PacketPtr front = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  room_ready_.notify_one();
  av_packet_unref(packet);
  av_packet_move_ref(packet, front.get());
  return PacketReader::Status::Packet;
}

int PacketReadAhead::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace nolu::media
