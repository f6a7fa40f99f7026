#include "transcode/audio_decode_stage.h"

#include "transcode/audio_track_context.h"

#include <fmt/format.h>

#include "base/log.h"
#include "media/ffmpeg/debug_text.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "transcode/log_targets.h"

namespace nolu::transcode {

Status send_packet_to_decoder(media::AudioTrackProcessor& track, const AVPacket* packet, const AudioStageRules& rules) {
  // The decoder takes its own reference; the caller's packet stays as it is.
  const int ret = avcodec_send_packet(track.decoder.get(), packet);
  if (ret >= 0) return {};
  const AVRational tb = track.decoder->time_base;
  if (media::is_damaged_packet_error(ret)) {
    ++track.damaged_packets;
    // One damaged packet costs its samples, not the job: the ffmpeg program goes on too.
    log::warn(kAudioTranscodeLogTarget, "damaged audio packet skipped: ist={} pkt_pts={} pkt_pos={} err={}",
              track.input_stream_index, media::debug_timestamp(packet->pts), packet->pos, media::av_error_text(ret));
    return {};
  }
  if (rules.texts) return err(rules.texts->send_packet + media::av_error_text(ret));
  return err(fmt::format("send_packet failed: {} (ist={} pkt_pts={} pkt_dts={} pkt_size={} dec_tb={}/{})",
                         media::av_error_text(ret), track.input_stream_index, media::debug_timestamp(packet->pts),
                         media::debug_timestamp(packet->dts), packet->size, tb.num, tb.den));
}

void send_end_to_decoder(media::AudioTrackProcessor& track) {
  // A decoder that is already at its end refuses; it has nothing more to give either way.
  (void)avcodec_send_packet(track.decoder.get(), nullptr);
}

bool receive_decoded_frame(media::AudioTrackProcessor& track, AVFrame* frame) {
  if (avcodec_receive_frame(track.decoder.get(), frame) < 0) return false;
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > 0) {
    const int channels = frame->ch_layout.nb_channels;
    av_channel_layout_uninit(&frame->ch_layout);
    av_channel_layout_default(&frame->ch_layout, channels);
  }
  if (frame->sample_rate == 0 && track.decoder->sample_rate != 0) frame->sample_rate = track.decoder->sample_rate;
  return true;
}

}  // namespace nolu::transcode
