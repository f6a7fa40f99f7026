// Reading and decoding the video stream on a thread of their own, a few pictures ahead of
// the scaling, filtering, encoding and muxing that stay on the job's thread. The encoder is
// then never kept waiting while the decoder finishes a picture.
//
// next() gives, in the order the packets were read, every packet of another stream as it
// is and the decoded pictures of the video stream where its packets gave them: the job's
// thread sees exactly the sequence a loop reading and decoding on its own thread would,
// so the output is the same.
//
// Threads: the reader thread owns the decoder and runs the job's own `send` and
// `receive_failed` steps while it reads; the job's thread may use the decoder again once
// next() has given End (or the object is gone). The cancel check stays on the job's thread.
// The destructor stops the reader (a read in progress fails through the input's interrupt)
// and joins it.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/decode/packet_reader.h"
#include "media/decode/read_ahead_loop.h"

namespace nolu::transcode {

struct VideoDecodeItem {
  enum class Kind {
    Packet,   // `packet`: a packet of another stream
    Picture,  // `frame`: a decoded picture of the video stream
    Failure,  // a decoding step failed with `error`; nothing follows
    End,      // no more packets (or the job stopped the reader)
  };
  Kind kind = Kind::End;
  media::PacketPtr packet;
  media::FramePtr frame;
  std::string error;
  bool failed_sending = false;  // the failure came from `send`, not from receiving
};

// What a failed avcodec_receive_frame (other than EAGAIN and the end) means to the job.
enum class ReceiveFailure {
  SkipPicture,    // pass over this picture and ask again
  StopReceiving,  // no more pictures from this packet
  FailJob,        // the job ends with the text receive_failure_text gives
};

struct VideoDecoding {
  AVCodecContext* decoder = nullptr;
  std::size_t stream_index = 0;
  // Sends one packet to the decoder (the job's rules for damaged packets); an error ends
  // the job with its text.
  std::function<Status(const AVPacket*)> send;
  std::function<ReceiveFailure(int)> receive_failed;
  std::function<std::string(int)> receive_failure_text;
};

// The decoder's next picture under the job's receive steps: true with `picture` filled;
// false when it has none now (it wants the next packet, it has ended, or the job stops
// receiving there); the job's receive_failure_text when the job ends on the error. Pictures
// the job passes over are asked past. The reader's decoding and both jobs' last pictures
// after the end of input are received here.
Result<bool> receive_picture(const VideoDecoding& decoding, AVFrame* picture);

class VideoDecodeAhead {
 public:
  // A few pictures: enough that the encoder never waits, few enough to keep memory flat.
  static constexpr std::size_t kDepth = 6;

  VideoDecodeAhead(AVFormatContext* input, VideoDecoding decoding);
  ~VideoDecodeAhead();
  VideoDecodeAhead(const VideoDecodeAhead&) = delete;
  VideoDecodeAhead& operator=(const VideoDecodeAhead&) = delete;

  // The next item. While it waits, `cancelled` is asked on the calling thread now and
  // then; once it says true the reader is stopped and End returned.
  VideoDecodeItem next(const std::function<bool()>& cancelled);

 private:
  // One packet read and handed on (decoded when it is the video stream's); false at the
  // end of the input, after a failure, or once the job wants no more.
  bool read_one(media::PacketReader& reader);
  bool decode(const AVPacket* packet);
  bool push(VideoDecodeItem item);

  VideoDecoding decoding_;
  media::ReadAheadLoop<VideoDecodeItem> loop_;  // last: its reader thread uses the members above
};

}  // namespace nolu::transcode
