// Everything of the audio transcode loop but the encoder and the muxer, on a thread of
// its own: input packets are read, decoded by the tracks of their stream, resampled to
// each track's targets, filtered, level-adjusted and cut by the track's FIFO into stamped
// encoder frames, a few frames ahead of the encoder and muxer, which stay on the job's
// thread and take the frames in the order the packets came. A single-threaded encoder
// (LAME, FFmpeg's AAC) then does nothing else on its thread.
//
// Threads: the reader thread uses the tracks' decoder, resampler, filter graph, FIFO,
// frame pools and time stamps (next_pts, first-frame placement, damaged-packet count);
// the job's thread uses the encoder and the output and, after the end, everything. The
// cancel check stays on the job's thread. The destructor stops the reader (a read in
// progress fails through the input's interrupt) and joins it.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/encode/audio_encoder.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/decode/packet_reader.h"
#include "media/decode/read_ahead_loop.h"
#include "transcode/audio_track_context.h"

namespace nolu::transcode {

struct DecodedAudioItem {
  enum class Kind {
    PacketStart,  // a packet was read; its frames follow
    Frame,        // one stamped encoder frame of track `track`
    PacketEnd,    // the packet's frames are all here
    Failure,      // decoding the packet failed with `error`; nothing follows
    End,          // no more packets
  };
  Kind kind = Kind::End;
  std::size_t track = 0;
  media::FramePtr frame;
  int stream_index = 0;
  std::int64_t pts = 0;  // the packet's
  bool taken = false;    // a track took the packet
  std::string error;
};

class AudioDecodeAhead {
 public:
  // A few frames (each packet gives a start, its frames and an end): the encoder never
  // waits for a read, and memory stays flat.
  static constexpr std::size_t kDepth = 128;

  // The contexts' tracks are used as above; their output is not touched here.
  AudioDecodeAhead(AVFormatContext* input, std::vector<AudioTrackContext> tracks);
  ~AudioDecodeAhead();
  AudioDecodeAhead(const AudioDecodeAhead&) = delete;
  AudioDecodeAhead& operator=(const AudioDecodeAhead&) = delete;

  // The next item, in packet order. While it waits, `cancelled` is asked on the calling
  // thread now and then; once it says true the reader is stopped and End returned.
  DecodedAudioItem next(const std::function<bool()>& cancelled);

 private:
  // Reads one packet and queues its items; false at the end of the input (End queued).
  bool read_one(media::PacketReader& reader);
  void decode_packet(const AVPacket* packet);
  Status queue_encoder_frame(std::size_t track, const AVFrame* frame);
  bool push(DecodedAudioItem item);  // false once the job wants no more

  std::vector<AudioTrackContext> tracks_;
  // Per track, where its FIFO hands the frames (tracks_[t].encoder_input points here).
  std::vector<std::function<Status(const AVFrame*)>> encoder_inputs_;
  const AVPacket* decoding_ = nullptr;  // the packet whose frames are being cut (reader only)
  bool queue_open_ = true;              // false once the job wants no more (reader only)
  media::PacketPtr packet_;
  media::ReadAheadLoop<DecodedAudioItem> loop_;  // last: its reader thread uses the members above
};

}  // namespace nolu::transcode
