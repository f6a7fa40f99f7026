// The one way packets reach an output file. The sink holds the output context of a job
// (or of a tag rewrite) from its header to its trailer, and each packet passes it the
// same way: moved into the output stream's clock, its stamps repaired by that stream's
// rule, checked, counted, handed to FFmpeg's interleaver. The writers keep only what is
// theirs: which stream a packet belongs to, the clock it comes in and the failure text
// of their step, which they make from the sink's WriteFailure.
//
// Threads and locks: write(), write_prepared() and write_handed_over() run on the output's
// writing thread (the job's), the only one that touches the output context. prepare() and
// hand_over() may run on another thread, as long as one thread at a time works on a given
// stream: a stream's rules, repair state and byte count belong to the thread that prepares
// its packets, and are read by the writing thread only after that thread stopped (a
// joined lane). prepare() reads no part of the output context (the streams' time bases
// are copied when the sink is made). The handed-over packets are the one state two
// threads share: mutex_ guards them.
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
#include "media/ffmpeg_handles.h"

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

class OutputSink {
 public:
  // Makes a writer's failure text (and logs it, where the writer does) from what was refused.
  using FailureText = std::function<Status(const WriteFailure&)>;

  // `output` stays the job's (it closes the file after the trailer); the sink is made
  // once the header is written, when every stream has the time base the muxer gave it,
  // and is used until the trailer.
  explicit OutputSink(AVFormatContext* output);
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  AVFormatContext* context() const { return output_; }

  // Before the stream's first packet, on the writing thread before any other thread
  // prepares packets (or on the thread that will prepare them).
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

  // The bytes of the stream's packets prepared so far (saturating); a writer's figure for
  // its stream is this one. The writing thread reads a stream that another thread
  // prepares only after that thread stopped.
  std::uint64_t bytes_written(std::size_t stream) const;

 private:
  struct Stream {
    AVRational time_base{0, 1};  // the muxer's, copied when the sink is made
    StreamRules rules;
    PacketDtsRepair repair;
    std::uint64_t bytes = 0;
  };
  struct Handed {
    PacketPtr packet;
    FailureText failure_text;
  };

  AVFormatContext* output_;
  // One per output stream, made with the sink: prepare() on two streams from two
  // threads touches two elements and never resizes the vector.
  std::vector<Stream> streams_;
  std::mutex mutex_;
  std::vector<Handed> handed_;  // guarded by mutex_
};

}  // namespace nolu::media
