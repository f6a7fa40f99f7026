// The frame and packet path of a compression's video side: input packets are decoded,
// their frames stamped (surplus frames dropped when the output rate is lower), scaled and
// encoded, with cancellation checks and throttled progress; the encoder's packets get
// repaired time stamps and are written. Job thread only; errors are the job's texts.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <optional>

#include "base/result.h"
#include "transcode/video/video_decode_ahead.h"
#include "ipc/media_records.h"
#include "transcode/video/video_compress_stream.h"

namespace nolu::transcode {

// Where one encoder's packets go.
struct EncodedPacketTarget {
  std::size_t stream_index;
  AVRational encoder_time_base;
  const char* failure;  // prefix of the write failures
  // Set when the packets are made off the job's thread: they are handed over to the sink
  // for the job to write instead of written.
  bool hand_over = false;
};

// Every packet the encoder has ready, counted in `packets` (saturating) and prepared by
// the sink (rescaled, repaired, checked and counted by the stream's rules: see
// compress_video_stream_rules and compress_audio_stream_rules), then written or handed
// over. `bytes` becomes the sink's count of the stream; `logged` sees each packet before
// it is written, after the counting.
Status write_repaired_packets(AVCodecContext* encoder, media::OutputSink& sink, const EncodedPacketTarget& target,
                              std::uint64_t& packets, std::uint64_t& bytes,
                              const std::function<void(const AVPacket*)>& logged);

// The time base the muxer gave stream `index` at the header, when it differs in value
// from `current` (and is usable).
std::optional<AVRational> changed_stream_time_base(const AVFormatContext* output, std::size_t index,
                                                   AVRational current);

// The compression's decoding steps, for a decoder read ahead on another thread and for
// the last pictures: damaged packets and pictures are passed over, any other receive
// error ends the packet's pictures. Fails a packet with "发送视频数据包失败: …".
VideoDecoding compression_video_decoding(CompressVideoStream& s);
// One decoded picture through cancellation, stamping, scaling and the encoder. Fails with
// "视频旋转失败: …", "视频缩放失败: …", "发送视频帧失败: …", "写入视频数据包失败: …", or
// cancelled.
job::JobStatus encode_compress_decoded_frame(CompressVideoStream& s, AVFrame* decoded, media::OutputSink& sink);

// Everything the encoder has ready, written with repaired time stamps.
Status write_compress_video_packets(CompressVideoStream& s, media::OutputSink& sink);

// After the header: takes over the time base the muxer gave the stream.
void sync_compress_video_time_base(CompressVideoStream& s, const AVFormatContext* output);

// How the sink treats the stream's packets (after the sync). The encoder's dts follow
// the frame stamps, gaps of a variable frame rate included (screen recordings): only a
// dts that does not rise is repaired, one frame step after the last (pulled back to one
// step after the last with a window, the dts would fall behind the pts for good after
// the first gap). A duration of 0 or less becomes one step. An empty packet is a frame
// the encoder dropped (Theora's rate control does so at low rates: the picture before is
// shown again) and is written as the muxer's own.
media::StreamRules compress_video_stream_rules(const CompressVideoStream& s);

// End of input: the decoder's and then the encoder's last frames ("发送视频 EOF 失败: …").
job::JobStatus finish_compress_video(CompressVideoStream& s, media::OutputSink& sink);

ipc::MediaStreamInfo describe_compress_video_stream(const CompressVideoStream& s);

// The progress value of a frame: `seconds` into an input of `duration_seconds`
// (0 when the duration is not above 0), at most 100.
double compress_progress_value(double seconds, double duration_seconds);

}  // namespace nolu::transcode
