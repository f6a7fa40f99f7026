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
#include <thread>

#include "base/bounded_handoff.h"
#include "media/ffmpeg_handles.h"
#include "media/packet_reader.h"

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
  void read_all();
  void stop_reader();

  AVFormatContext* input_;
  base::BoundedHandoff<PacketPtr> handoff_;
  bool stopped_ = false;  // the reader was stopped and joined (consumer's thread only)
  std::atomic<int> last_error_{0};
  PacketReader inline_reader_;  // used only when no thread could be started
  std::thread reader_;
};

// Ends a thread that reads `input` for another: a read in progress when `still_reading`
// fails through the input's interrupt, the thread is joined, and the input can be read
// again afterwards (the job may still flush and close it).
void join_reading_thread(std::thread& thread, AVFormatContext* input, bool still_reading);

}  // namespace nolu::media
