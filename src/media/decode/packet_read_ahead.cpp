/*
 * Feeds packets from a reading step to the job through the loop's queue: read_one() fills a fresh
 * packet for each read, and next() moves its contents into the caller's.
 */
#include "media/decode/packet_read_ahead.h"

namespace nolu::media {

PacketReadAhead::PacketReadAhead(AVFormatContext* input, std::size_t depth) : loop_(input, depth, "nolu-read") {
  loop_.start([this](PacketReader& reader) { return read_one(reader); });
}

PacketReadAhead::~PacketReadAhead() = default;

bool PacketReadAhead::read_one(PacketReader& reader) {
  PacketPtr packet = make_packet();
  const bool more = packet && reader.next(packet.get()) == PacketReader::Status::Packet;
  if (!more) {
    // Stored before false is returned, because that return ends the queue and lets the consumer
    // ask for the reason.
    last_error_ = packet ? reader.last_error() : AVERROR(ENOMEM);
    return false;
  }
  return loop_.push(std::move(packet));
}

PacketReader::Status PacketReadAhead::next(AVPacket* packet, const std::function<bool()>& cancelled) {
  PacketPtr front = loop_.next(cancelled);
  if (!front) return PacketReader::Status::End;
  av_packet_unref(packet);
  av_packet_move_ref(packet, front.get());
  return PacketReader::Status::Packet;
}

int PacketReadAhead::last_error() const { return last_error_; }

}  // namespace nolu::media
