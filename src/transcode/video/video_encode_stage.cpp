/*
 * Feeds the encoder and hands what it then has ready to the job's writer. A picture and the end of
 * the input take the same path through sent_then_written and differ only in what is sent and which
 * step is named.
 */
#include "transcode/video/video_encode_stage.h"

#include "media/ffmpeg/ffmpeg_error.h"

namespace nolu::transcode {
namespace {

// A refused send returns before the writer is called. A writer's failure carries code 0, since it
// comes with a text alone.
VideoEncodeStatus sent_then_written(int sent, VideoEncodeError::Step step, VideoPacketWriter& writer) {
  if (sent < 0) return Err{VideoEncodeError{step, sent, media::av_error_text(sent)}};
  Status written = writer.write_ready();
  if (!written.ok()) return Err{VideoEncodeError{VideoEncodeError::Step::Write, 0, written.take_error()}};
  return {};
}

}  // namespace

void stamp_for_encoder(AVFrame* picture, std::int64_t pts) {
  picture->pts = pts;
  picture->pict_type = AV_PICTURE_TYPE_NONE;
}

VideoEncodeStatus encode_video_picture(AVCodecContext* encoder, const AVFrame* picture, VideoPacketWriter& writer) {
  return sent_then_written(avcodec_send_frame(encoder, picture), VideoEncodeError::Step::SendPicture, writer);
}

VideoEncodeStatus finish_video_encoder(AVCodecContext* encoder, VideoPacketWriter& writer) {
  return sent_then_written(avcodec_send_frame(encoder, nullptr), VideoEncodeError::Step::SendEnd, writer);
}

}  // namespace nolu::transcode
