// Reading packets until the input really ends.
//
// av_read_frame can fail again and again on a broken file or device (the same error on
// every call), so a plain "skip errors and go on" loop would spin forever. PacketReader
// ends the input at end of file, when the input's I/O context reports a lasting error
// or end of file, or after kMaxConsecutiveFailures failures in a row.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace nolu::media {

class PacketReader {
 public:
  static constexpr int kMaxConsecutiveFailures = 32;

  enum class Status { Packet, End };

  explicit PacketReader(AVFormatContext* input) : input_(input) {}

  // Fills `packet` (which it unrefs first) and returns Packet, or End when there are no
  // more packets. Transient failures are retried; last_error() tells why the input ended
  // (AVERROR_EOF for a normal end).
  Status next(AVPacket* packet);

  int last_error() const { return last_error_; }
  // True when reading ended on an error rather than at end of file.
  bool ended_on_error() const { return last_error_ != 0 && last_error_ != AVERROR_EOF; }

 private:
  AVFormatContext* input_;
  int last_error_ = 0;
};

}  // namespace nolu::media
