// Reading an input's packets on a thread of their own, a few packets ahead of the job
// that uses them, so that demuxing overlaps the decoding and encoding.
//
// Threads: the reader thread only reads (PacketReader's rules for the end of input) and
// hands packets through a bounded queue; everything else, the cancel check included,
// stays on the thread that calls next(). The destructor stops the reader (a read in
// progress fails through the input's interrupt) and joins it, so no thread outlives a
// job that ends early on an error or a cancellation.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstddef>
#include <functional>

#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/decode/packet_reader.h"
#include "media/decode/read_ahead_loop.h"

namespace nolu::media {

class PacketReadAhead {
 public:
  // A few packets: enough to ride over a slow read, small enough to keep memory flat.
  static constexpr std::size_t kDefaultDepth = 8;

  // Starts reading at once. Without a thread (it could not be started) next() reads
  // on the caller's thread as PacketReader would.
  explicit PacketReadAhead(AVFormatContext* input, std::size_t depth = kDefaultDepth);
  ~PacketReadAhead();
  PacketReadAhead(const PacketReadAhead&) = delete;
  PacketReadAhead& operator=(const PacketReadAhead&) = delete;

  // The next packet (moved into `packet`, which is unreffed first) or End. While it
  // waits, `cancelled` is asked on the calling thread now and then; once it says true
  // the reader is stopped and End returned (the caller then sees its own cancellation).
  PacketReader::Status next(AVPacket* packet, const std::function<bool()>& cancelled);

  // Why the input ended, as PacketReader::last_error (valid once next() gave End).
  int last_error() const;

 private:
  bool read_one(PacketReader& reader);

  std::atomic<int> last_error_{0};
  ReadAheadLoop<PacketPtr> loop_;  // last: its reader thread uses the members above
};

}  // namespace nolu::media
