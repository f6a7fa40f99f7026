// The audio tracks a video compression carries: encoder choice by container, set-up of
// decoder, encoder, output stream, resampler and FIFO, and the rules by which the
// shared stage chain (audio_track.h) drives them: the resampler rebuilt whenever the
// decoded input changes, the first samples placed from the start offset, the FIFO's tail
// sent as it is, the compression's texts, and its own packet writer (time stamps repaired
// within a window, see video/video_compress_frame_stage.h). The state is owned by its job and used
// by one thread at a time (the audio lane's or the job's); nothing here sends events or
// checks for cancellation (the job's packet loop does).
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/media_records.h"
#include "ipc/task_records.h"
#include "media/encode/audio_encoder.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "transcode/video/video_compress_stream.h"

namespace nolu::transcode {

struct CompressAudioStream {
  // The decoder, resampler, FIFO (always present) and encoder; its start_offset is where
  // the job starts, in the input stream's time base.
  media::AudioTrackProcessor track;
  // Set while the stream's packets are processed off the job's thread: its finished
  // packets are handed over to the sink for the job to write.
  bool hand_over = false;
  AVRational output_time_base{1, 1};  // the output stream's as last seen
  std::uint64_t packets_written = 0;
  media::PacketDtsRepair dts;  // its frame step is the sink's repair step (compress_audio_stream_rules)
};

// WebM takes only Opus or Vorbis (a request for anything else is logged and replaced);
// elsewhere the requested name as is; then the container's and the input codec's
// candidates, then any encoder of the input codec.
const AVCodec* select_compress_audio_encoder(const std::optional<std::string>& requested, AVCodecID input_codec,
                                             std::string_view container);

// Bits/s: the requested kbit/s (max(b, 1) × 1000, rounded, saturating), else the input's
// rate, else 128000; at least 32000; ac3 at least 384000 with 3 or more channels, else
// 128000 (raised with a Warn line); then the lossy encoder's cap (media::cap_lossy_bit_rate),
// with a Warn line when a requested rate is lowered.
std::int64_t compress_audio_bit_rate(std::optional<float> kbps, std::int64_t decoder_bit_rate,
                                     std::string_view encoder_name, int channels, int sample_rate = 48000);

// What a compression's track asks of its encoder, from the opened decoder of its source:
// the sample format (S32 for 24 or 32 bits, else S16, else a float or planar one the
// encoder lists), the listed rate nearest the requested (else the source's) one, the
// layout media::choose_channel_layout gives, the bit rate (compress_audio_bit_rate) and
// quality. Fails with "音频编码器不支持音频" or "编码器没有支持的采样格式".
Result<media::AudioEncoderPlan> plan_compress_audio_encoder(const ipc::AudioEncodingParams& params,
                                                            const AVCodec* encoder, const AVCodecContext* decoder,
                                                            const AVOutputFormat* container);

// Adds one output stream (the output's last). Fails with "未找到音频编码器: …",
// "无法添加音频输出流: …", "无法创建音频解码器上下文: …", "无法创建音频解码器: …",
// "音频编码器不支持音频", "编码器没有支持的采样格式", "无法打开音频编码器: …" or
// "无法创建重采样器: …".
Result<CompressAudioStream> set_up_compress_audio_stream(AVFormatContext* input, std::size_t stream_index,
                                                         AVFormatContext* output,
                                                         const std::optional<ipc::AudioTrackConfig>& track,
                                                         std::string_view container);

// After the header: takes over the time base the muxer gave the stream.
void sync_compress_audio_time_base(CompressAudioStream& a, const AVFormatContext* output);

// How the sink treats the stream's packets (after the sync): decoding stamps repaired with
// one encoder frame as the step, a packet's own dts trusted within a window of steps, a
// duration of 0 or less made one step; a packet of 0 bytes fails, but FLAC's closing
// STREAMINFO update.
media::StreamRules compress_audio_stream_rules(const CompressAudioStream& a);

ipc::MediaStreamInfo describe_compress_audio_stream(const CompressAudioStream& a);

// One packet of the input audio stream (not consumed), through the stage chain with the
// compression's rules. Fails with "发送音频包失败: …",
// "重建重采样器失败: …", "重采样失败(first): …", "重采样失败(retry): …",
// "发送音频帧失败: …" or "写入音频数据包失败: …".
Status process_compress_audio_packet(CompressAudioStream& a, const AVPacket* packet, media::OutputSink& sink);

// End of input (finish_audio_track with the compression's rules): the decoder's last
// frames and what the resampler still buffers, the
// FIFO's remainder as one last short frame (no silence added), then the encoder's last
// packets ("音频 EOF 失败: …").
Status finish_compress_audio(CompressAudioStream& a, media::OutputSink& sink);

}  // namespace nolu::transcode
