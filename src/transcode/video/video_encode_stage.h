// The encoder step of both video jobs: a picture stamped for the encoder goes in, and every
// packet the encoder then has ready goes to the job's packet writer; after the last picture
// the encoder's input is ended and its last packets are written the same way. What differs
// between the jobs stays theirs: how their packets are written (the conversion writes them
// as they come, the compression repairs their decoding stamps first and counts them), and
// how a failure is worded (VideoEncodeError names the step that failed).
//
// Job thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::transcode {

// A job's writing of its encoder's packets.
class VideoPacketWriter {
 public:
  // Every packet the job's encoder has ready, written; fails with the job's text.
  virtual Status write_ready() = 0;

 protected:
  ~VideoPacketWriter() = default;
};

struct VideoEncodeError {
  enum class Step {
    SendPicture,  // the encoder refused the picture
    SendEnd,      // the encoder refused the end of its input
    Write,        // the writer failed
  };
  Step step = Step::SendPicture;
  int code = 0;      // FFmpeg's error of a refused send
  std::string text;  // FFmpeg's description of it, or the writer's text
};

using VideoEncodeStatus = Result<void, VideoEncodeError>;

// `picture` takes the stamp `pts` (the encoder's time base) and leaves its picture type to
// the encoder, which places key frames by its own interval, not where the input had them.
void stamp_for_encoder(AVFrame* picture, std::int64_t pts);

// Sends one picture (the encoder takes its own reference), then writes every packet the
// encoder has ready.
VideoEncodeStatus encode_video_picture(AVCodecContext* encoder, const AVFrame* picture, VideoPacketWriter& writer);

// Ends the encoder's input and writes its last packets.
VideoEncodeStatus finish_video_encoder(AVCodecContext* encoder, VideoPacketWriter& writer);

}  // namespace nolu::transcode
