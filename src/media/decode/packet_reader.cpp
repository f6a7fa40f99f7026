/*
 * Retries failed reads within one call until a packet arrives or the input counts as ended.
 */
#include "media/decode/packet_reader.h"

namespace nolu::media {

PacketReader::Status PacketReader::next(AVPacket* packet) {
  for (int failures = 0;;) {
    av_packet_unref(packet);
    int ret = av_read_frame(input_, packet);
    if (ret >= 0) return Status::Packet;
    last_error_ = ret;
    if (ret == AVERROR_EOF) return Status::End;
    AVIOContext* io = input_->pb;
    if (io && (io->error < 0 || avio_feof(io))) {
      // The I/O context's own error replaces the demuxer's code as the reason.
      if (io->error < 0) last_error_ = io->error;
      return Status::End;
    }
    if (++failures >= kMaxConsecutiveFailures) return Status::End;
  }
}

}  // namespace nolu::media
