// The one audio stream a video compression carries: encoder choice by container, set-up
// of decoder, encoder, output stream, resampler and FIFO, and the per-packet path
// (decode, resample with a rebuild whenever the decoded input changes, FIFO, frames of
// the encoder's size, encode, write with repaired time stamps) with its end-of-input
// drain. The state is owned by its job and used on its thread only; nothing here sends
// events or checks for cancellation (the job's packet loop does).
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
#include "media/audio_resampler.h"
#include "media/ffmpeg_handles.h"
#include "media/sample_fifo.h"
#include "transcode/video_compress_stream.h"

namespace nolu::transcode {

struct DeferredAudioPackets;

struct CompressAudioStream {
  // While the stream's packets are processed off the job's thread: where its finished
  // packets wait for the job to write them (null: written at once).
  DeferredAudioPackets* deferred = nullptr;
  media::Resampler resampler;             // its input side is the source description it was built for
  std::optional<media::SampleFifo> fifo;  // always present after the set-up
  media::ChannelLayout target_layout;
  media::CodecContextPtr encoder;  // opened
  media::CodecContextPtr decoder;  // opened
  std::size_t output_stream_index = 0;
  AVRational output_time_base{1, 1};  // the output stream's as last seen
  AVRational encoder_time_base{1, 1};
  std::int64_t next_pts = 0;  // encoder time base (samples)
  // A stream that starts after the earliest one keeps its delay: the first decoded
  // frame moves next_pts to its distance from start_pts (input stream time base).
  std::int64_t start_pts = 0;
  AVRational input_time_base{0, 1};
  bool first_frame_placed = false;
  std::uint64_t damaged_packets = 0;  // passed over; a stream made only of them fails
  int frame_size = 1024;              // samples per channel of each encoder frame
  std::size_t input_stream_index = 0;
  std::uint64_t bytes_written = 0;  // saturating
  std::int64_t target_bit_rate = 0;
  std::uint64_t packets_written = 0;
  std::uint64_t frames_decoded = 0;
  PacketDtsRepair dts;
  std::uint32_t target_sample_rate = 0;
  AVSampleFormat target_sample_format = AV_SAMPLE_FMT_NONE;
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

// Adds one output stream (the output's last). Fails with "未找到音频编码器: …",
// "无法添加音频输出流: …", "无法创建音频解码器上下文: …", "无法创建音频解码器: …",
// "音频编码器不支持音频", "编码器没有支持的采样格式", "无法打开音频编码器: …" or
// "无法创建重采样器: …".
Result<CompressAudioStream> setup_compress_audio_stream(AVFormatContext* input, std::size_t stream_index,
                                                        AVFormatContext* output,
                                                        const std::optional<ipc::AudioTrackConfig>& track,
                                                        std::string_view container);

// After the header: takes over the time base the muxer gave the stream.
void sync_compress_audio_time_base(CompressAudioStream& a, const AVFormatContext* output);

ipc::MediaStreamInfo describe_compress_audio_stream(const CompressAudioStream& a);

// One packet of the input audio stream (not consumed). Fails with "发送音频包失败: …",
// "重建重采样器失败: …", "重采样失败(first): …", "重采样失败(retry): …",
// "发送音频帧失败: …" or "写入音频数据包失败: …".
Status process_compress_audio_packet(CompressAudioStream& a, const AVPacket* packet, AVFormatContext* output);

// End of input: the decoder's last frames and what the resampler still buffers, the
// FIFO's remainder as one last short frame (no silence added), then the encoder's last
// packets ("音频 EOF 失败: …").
Status finish_compress_audio(CompressAudioStream& a, AVFormatContext* output);

}  // namespace nolu::transcode
