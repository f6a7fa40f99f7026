/*
 * Reads packets with a PacketReader on a second thread and passes them through a bounded handoff
 * to next(). The reader ends by itself when the input gives no more packets, an allocation fails
 * or push returns false; the destructor and a cancelled wait end it through stop_reader. If no
 * thread could be started, next() reads inline.
 */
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
    : input_(input), handoff_(depth), inline_reader_(input) {
  try {
    reader_ = std::thread([this] { read_all(); });
  } catch (const std::system_error&) {
    // No thread to spare: the caller reads for itself.
  }
}

PacketReadAhead::~PacketReadAhead() { stop_reader(); }

void join_reading_thread(std::thread& thread, AVFormatContext* input, bool still_reading) {
  if (!thread.joinable()) return;
  if (still_reading) set_reads_interrupted(input, true);
  thread.join();
  if (still_reading) set_reads_interrupted(input, false);
}

void PacketReadAhead::stop_reader() {
  if (!reader_.joinable()) return;
  // The argument is evaluated first, so the handoff is stopped before the join starts.
  join_reading_thread(reader_, input_, handoff_.stop());
  // After the join reader_ is no longer joinable, which next() would otherwise take for "no thread
  // was started" and read inline.
  stopped_ = true;
}

void PacketReadAhead::read_all() {
  pthread_setname_np(pthread_self(), "nolu-read");
  mark_thread_as_reading_for_another();
  PacketReader reader(input_);
  for (;;) {
    PacketPtr packet = make_packet();
    const bool more = packet && reader.next(packet.get()) == PacketReader::Status::Packet;
    if (!more) {
      // Stored before finish(), so that a consumer who learns of the end finds the reason already
      // there.
      last_error_ = packet ? reader.last_error() : AVERROR(ENOMEM);
      handoff_.finish();
      return;
    }
    if (!handoff_.push(std::move(packet))) {
      handoff_.finish();
      return;
    }
  }
}

PacketReader::Status PacketReadAhead::next(AVPacket* packet, const std::function<bool()>& cancelled) {
  if (stopped_) return PacketReader::Status::End;
  if (!reader_.joinable()) {
    const PacketReader::Status status = inline_reader_.next(packet);
    last_error_ = inline_reader_.last_error();
    return status;
  }
  PacketPtr front;
  const auto took = handoff_.take_unless_cancelled(front, kCancelPoll, cancelled);
  if (took == base::BoundedHandoff<PacketPtr>::Take::Cancelled) stop_reader();
  if (took != base::BoundedHandoff<PacketPtr>::Take::Item) return PacketReader::Status::End;
  // av_packet_move_ref overwrites its target without releasing it, so the caller's old data has to
  // go first.
  av_packet_unref(packet);
  av_packet_move_ref(packet, front.get());
  return PacketReader::Status::Packet;
}

int PacketReadAhead::last_error() const { return last_error_; }

}  // namespace nolu::media
