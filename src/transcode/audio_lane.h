// The sound of a video job on a thread of its own: decoding, resampling, filtering and
// encoding of the audio packets run beside the picture encoder instead of between its
// frames. The muxer stays on the job's thread: the lane's work hands the packets it
// finished over to the output's sink (media::OutputSink::hand_over) and the job writes
// them at its next turn. The muxer interleaves by time stamp, so the file holds the same
// packets in the same order as when the job wrote each one at once.
//
// Threads: the lane thread alone uses the audio tracks its work touches, from the first
// submit() until finish() returned or the lane is gone; the job's thread calls everything
// here. The lane's first failure ends its work; the job sees the text at its next
// write_ready() or finish(). The destructor stops the lane and joins it.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/bounded_handoff.h"
#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/encode/output_sink.h"

namespace nolu::transcode {

class AudioLane {
 public:
  // What the lane does with one packet, its finished packets handed over to the sink.
  using Work = std::function<Status(const AVPacket* packet)>;

  // A few packets: the lane keeps up with the pictures, and memory stays flat.
  static constexpr std::size_t kDepth = 16;

  explicit AudioLane(Work work);
  ~AudioLane();
  AudioLane(const AudioLane&) = delete;
  AudioLane& operator=(const AudioLane&) = delete;

  // Hands the packet over (waiting while the lane is kDepth packets behind). Without a
  // thread (none could be started) the work runs here and now.
  Status submit(media::PacketPtr packet);
  // Writes what the lane has finished so far, in order; the lane's failure once it had one.
  Status write_ready(media::OutputSink& sink);
  // Waits until the lane has worked through every packet, then writes the rest.
  Status finish(media::OutputSink& sink);

 private:
  void run();

  Work work_;
  base::BoundedHandoff<media::PacketPtr> packets_{kDepth};
  std::mutex mutex_;
  std::optional<std::string> failure_;  // guarded by mutex_
  bool threaded_ = false;               // set once, before any other call
  std::thread thread_;
};

}  // namespace nolu::transcode
