// The frame and packet path of a compression's video side: input packets are decoded,
// their frames stamped (surplus frames dropped when the output rate is lower), scaled and
// encoded, with cancellation checks and throttled progress; the encoder's packets get
// repaired time stamps and are written. Job thread only; errors are the job's texts.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <optional>

#include "base/result.h"
#include "ipc/media_records.h"
#include "transcode/video_compress_stream.h"

namespace nolu::transcode {

// One packet of the input video stream. Fails with "发送视频数据包失败: …",
// "视频缩放失败: …", "发送视频帧失败: …", "写入视频数据包失败: …" or "Task cancelled".
Status encode_compress_video_frame(CompressVideoStream& s, const AVPacket* packet, AVFormatContext* output);

// Everything the encoder has ready, written with repaired time stamps.
Status write_compress_video_packets(CompressVideoStream& s, AVFormatContext* output);

// After the header: takes over the time base the muxer gave the stream.
void sync_compress_video_time_base(CompressVideoStream& s, const AVFormatContext* output);

// End of input: the decoder's and then the encoder's last frames ("发送视频 EOF 失败: …").
Status finish_compress_video(CompressVideoStream& s, AVFormatContext* output);

ipc::MediaStreamInfo describe_compress_video_stream(const CompressVideoStream& s);

// The progress value of a frame: `seconds` into an input of `duration_seconds`
// (0 when the duration is not above 0), at most 100.
double compress_progress_value(double seconds, double duration_seconds);

}  // namespace nolu::transcode
