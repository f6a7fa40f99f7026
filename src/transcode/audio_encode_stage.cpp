#include "transcode/audio_encode_stage.h"

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "transcode/audio_mux_stage.h"

namespace nolu::transcode {
namespace {

// An empty packet is no sound, but the last one of an encoder may carry its final header
// (FLAC's STREAMINFO with the length and checksum), which the muxer writes over the
// first one at the trailer; only that kind is passed on.
bool carries_header_update(const AVPacket* packet) {
  return av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, nullptr) != nullptr;
}

// Until the encoder has no packet for now (or ever): that ends the loop without an error.
Status write_ready_packets(AudioTrackContext& ctx, EncoderPhase phase) {
  media::PacketPtr packet = media::make_packet();
  if (!packet) return err("encode send_frame failed: " + media::av_error_text(AVERROR(ENOMEM)));
  while (avcodec_receive_packet(ctx.track.encoder.get(), packet.get()) >= 0) {
    if (packet->size == 0 && !carries_header_update(packet.get())) {
      av_packet_unref(packet.get());
      continue;
    }
    NOLU_TRY(write_audio_packet(ctx, packet.get(), phase));
  }
  return {};
}

}  // namespace

Status encode_and_write_audio(AudioTrackContext& ctx, const AVFrame* frame) {
  const int ret = avcodec_send_frame(ctx.track.encoder.get(), frame);
  const AudioStageTexts* texts = ctx.rules->texts;
  if (ret < 0) return err((texts ? texts->send_frame : "encode send_frame failed: ") + media::av_error_text(ret));
  if (ctx.packet_writer) return (*ctx.packet_writer)();
  return write_ready_packets(ctx, EncoderPhase::Running);
}

Status flush_audio_encoder(AudioTrackContext& ctx) {
  const int ret = avcodec_send_frame(ctx.track.encoder.get(), nullptr);
  const AudioStageTexts* texts = ctx.rules->texts;
  if (ret < 0) return err((texts ? texts->send_eof : "encode send_eof failed: ") + media::av_error_text(ret));
  if (ctx.packet_writer) return (*ctx.packet_writer)();
  return write_ready_packets(ctx, EncoderPhase::Flushing);
}

}  // namespace nolu::transcode
