// The one owner of a muxer's life and the one way packets reach an output file. A job
// (or a tag rewrite) adds its streams to the output context, makes the sink and starts
// it (the header), writes every packet through it and finishes it (the trailer, then the
// close of the file); the sink reports what it passed on (packets and bytes per stream)
// and FFmpeg's code where the muxer refused. Each packet passes the same way: moved into
// the output stream's clock, its stamps repaired by that stream's rule, checked, counted,
// handed to FFmpeg's interleaver. The writers keep only what is theirs: which stream a
// packet belongs to, the clock it comes in, the failure texts of their step (made from the
// sink's codes and WriteFailure) and when a file with nothing of the input in it fails.
//
// Ownership: the output context stays the caller's (OutputFormatPtr frees it, and closes
// a file the sink did not finish); the sink only borrows it, from start() to finish().
//
// Threads and locks: start(), finish(), write(), write_prepared() and write_handed_over()
// run on the output's writing thread (the job's), the only one that touches the output
// context. prepare() and hand_over() may run on another thread, as long as one thread at
// a time works on a given stream: a stream's rules, repair state and counts belong to the
// thread that prepares its packets, and are read by the writing thread only after that
// thread stopped (a joined lane). prepare() reads no part of the output context (start()
// copies the streams' time bases). The handed-over packets are the one state two threads
// share: mutex_ guards them.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::media {

// Decoding time stamps of the written packets, in the output stream's time base. The
// first packet keeps its own dts (encoders with B-frames start below 0); later ones are
// repaired against the last one.
struct PacketDtsRepair {
  std::optional<std::int64_t> last_dts;  // none until a packet was written
  std::int64_t next_dts = 0;
  std::int64_t frame_step = 1;  // one frame in the output time base, at least 1
};

// Gives the packet a dts above the last one, within `window_steps` frame steps of the
// expected one (else the expected one; no window: any dts above the last one stands),
// and a pts of at least that dts; a pts already at or above it is kept. A packet with
// neither stamp takes the expected dts. The compression's audio trusts a packet's own
// dts only within a window; every other encoded track trusts any rising dts.
void repair_packet_dts(PacketDtsRepair& repair, AVPacket* packet, std::optional<int> window_steps);

// The muxer chose another time base at the header: a new frame step, counting restarts.
void restart_packet_dts(PacketDtsRepair& repair, std::int64_t frame_step);

// What happens to a packet of 0 bytes.
enum class EmptyPackets {
  Written,        // passed on as any other (a copied or encoded packet the muxer takes)
  Refused,        // fails with AVERROR_INVALIDDATA
  HeaderUpdates,  // refused, unless it carries new extradata (FLAC's closing STREAMINFO)
};

// How one output stream's packets are treated; by default they pass as they are.
struct StreamRules {
  // Set: decoding stamps made strictly rising (repair_packet_dts) with this frame step.
  std::optional<std::int64_t> repair_frame_step;
  std::optional<int> repair_window_steps;  // none: any rising dts stands
  // Above 0: a packet whose duration is 0 or less gets this one (output time base).
  // Without it the muxer gives the last frame none, and the output ends one frame early.
  std::int64_t missing_duration = 0;
  EmptyPackets empty = EmptyPackets::Written;
};

// Stamps as they come, and a packet of 0 bytes fails.
inline StreamRules refusing_empty_packets() {
  StreamRules rules;
  rules.empty = EmptyPackets::Refused;
  return rules;
}

// A packet the muxer (or the sink's checks) refused: FFmpeg's code and the packet's
// stamps and size as they were handed over, for the writer's own failure text.
struct WriteFailure {
  int code = 0;
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  int size = 0;
};
using WriteStatus = Result<void, WriteFailure>;

// The start or the finish of a file: FFmpeg's code when the muxer refused it.
using MuxStatus = Result<void, int>;

class OutputSink {
 public:
  // Makes a writer's failure text (and logs it, where the writer does) from what was refused.
  using FailureText = std::function<Status(const WriteFailure&)>;

  // `output` has its file open (pb) and stays the caller's; its streams are added before
  // start().
  explicit OutputSink(AVFormatContext* output);
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  AVFormatContext* context() const { return output_; }

  // Writes the header with the muxer's `options` (the entries it did not take stay in
  // them) and then copies each stream's time base, as the muxer may have chosen another.
  // Once only: a second call fails with AVERROR(EINVAL). Until it succeeded the output has
  // no stream to write to; after a refused header the sink writes nothing more.
  MuxStatus start(AVDictionary** options = nullptr);
  // Writes the trailer and closes the file, also after a refused trailer (the muxer is
  // done either way); fails with the first refusal's code, or AVERROR(EINVAL) when the
  // sink was not started or is finished already. A job that fails before this leaves the
  // file to the context's owner, unfinished.
  MuxStatus finish();

  // After start() and before the stream's first packet, on the writing thread before any
  // other thread prepares packets (or on the thread that will prepare them).
  void set_rules(std::size_t stream, const StreamRules& rules);

  // prepare() and write_prepared() in one call.
  WriteStatus write(std::size_t stream, AVPacket* packet, AVRational time_base);

  // Readies the packet for the muxer: its stream index set, its stamps and duration
  // rescaled from `time_base` to the output stream's, its dts repaired and a missing
  // duration filled by the stream's rules, its size checked and counted (saturating).
  // A stream the output does not have fails with AVERROR(EINVAL), as the muxer would.
  WriteStatus prepare(std::size_t stream, AVPacket* packet, AVRational time_base);
  // A prepared packet to the interleaver, which takes its data over.
  WriteStatus write_prepared(AVPacket* packet);

  // A prepared packet (moved out of `packet`) kept for the writing thread, with the text
  // its refusal fails with. Fails only when no packet can be allocated.
  WriteStatus hand_over(AVPacket* packet, FailureText failure_text);
  // Writes the handed-over packets in the order they came; the first refused one ends
  // the writing with its text (the rest are dropped).
  Status write_handed_over();

  // The packets and the bytes of the stream prepared so far (saturating); a writer's
  // figures for its stream are these. The writing thread reads a stream that another
  // thread prepares only after that thread stopped.
  std::uint64_t packets_written(std::size_t stream) const;
  std::uint64_t bytes_written(std::size_t stream) const;

 private:
  struct Stream {
    AVRational time_base{0, 1};  // the muxer's, copied by start()
    StreamRules rules;
    PacketDtsRepair repair;
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
  };
  struct Handed {
    PacketPtr packet;
    FailureText failure_text;
  };

  enum class Stage { New, Started, Ended };  // Ended: finished, or its header refused

  AVFormatContext* output_;
  Stage stage_ = Stage::New;
  // One per output stream, made by start(): prepare() on two streams from two threads
  // touches two elements and never resizes the vector.
  std::vector<Stream> streams_;
  std::mutex mutex_;
  std::vector<Handed> handed_;  // guarded by mutex_
};

}  // namespace nolu::media
