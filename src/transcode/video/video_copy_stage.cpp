/*
 * Adds a stream to the output with the source's parameters, and writes its packets without
 * decoding them. The stream must be added before the output's header is written, the packets after
 * it.
 */
#include "transcode/video/video_copy_stage.h"

#include "base/failure_texts.h"
#include "media/decode/display_rotation.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_error.h"

namespace nolu::transcode {

Status add_copied_stream(const AVStream* source, AVFormatContext* output) {
  AVStream* copy = avformat_new_stream(output, nullptr);
  if (!copy) return err(failure_text::kStreamNotAdded + media::av_error_text(AVERROR(ENOMEM)));
  // Overwrites the whole parameter set of the new stream, so the tag and pixel shape are set
  // afterwards; earlier values would be lost.
  if (const int ret = avcodec_parameters_copy(copy->codecpar, source->codecpar); ret < 0)
    return err(failure_text::kStreamNotAdded + media::av_error_text(ret));
  copy->codecpar->codec_tag = 0;  // the output's own tag for the codec
  if (const int ret = media::compat::copy_stream_side_data(copy, source); ret < 0)
    return err(failure_text::kStreamNotAdded + media::av_error_text(ret));
  copy->time_base = source->time_base;
  copy->avg_frame_rate = source->avg_frame_rate;
  // The muxer refuses a stream whose two pixel shapes differ; both take the one players
  // follow (the container's over the bitstream's).
  copy->sample_aspect_ratio = media::stream_pixel_shape(source);
  copy->codecpar->sample_aspect_ratio = copy->sample_aspect_ratio;
  return {};
}

Status write_shifted_packet(AVPacket* packet, media::OutputSink& output, const CopiedPacketTarget& target,
                            std::uint64_t& bytes) {
  // Stamps and offset are both in the input's clock: with a start of 9000, a pts of 12000 becomes
  // 3000 and a dts of 8700 becomes -300. Unset stamps must stay unset, as subtracting would turn
  // the marker into an ordinary number.
  if (packet->pts != AV_NOPTS_VALUE) packet->pts -= target.start_pts;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts -= target.start_pts;
  packet->pos = -1;
  const media::WriteStatus written = output.write(target.output_index, packet, target.input_time_base);
  if (!written.ok()) return err(media::av_error_text(written.error().code));
  // Replaces the caller's count with the sink's running total; adding it would count earlier
  // packets again.
  bytes = output.bytes_written(target.output_index);
  return {};
}

}  // namespace nolu::transcode
