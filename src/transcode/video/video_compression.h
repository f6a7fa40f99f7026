// The video compression job: the best video stream of one file re-encoded to a target
// bit rate (optionally scaled, at another frame rate; without one asked for, at the
// source's own stamps), the audio streams the request lists (else the best one) carried
// along re-encoded with their channels, and the subtitles and chapters as the video
// conversion keeps them, into a container that follows the output name's extension. The
// output's video is stream 0, its audio tracks the streams after it, then the subtitles.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipc/media_records.h"
#include "ipc/task_records.h"
#include "job/job_events.h"
#include "transcode/video/video_compression_request.h"

namespace nolu::transcode {

struct CompressVideoSettings {
  CompressAudioChoice audio;  // the request's
  std::string input_path;
  std::string output_path;       // the path actually written
  std::string output_extension;  // lower case; "" without one
};

CompressVideoSettings build_compress_video_settings(const VideoCompressionRequest& args, std::string output_path);

// The requested stream when it exists and is audio, else the input's best audio stream.
std::optional<std::size_t> select_compress_audio_stream(AVFormatContext* input, std::optional<std::uint64_t> requested);

struct CompressedStreamFigures {
  std::uint64_t bytes_written = 0;
  ipc::MediaStreamInfo info;
  std::uint64_t target_bit_rate = 0;
};

struct CompressOutputSummary {
  std::optional<std::int64_t> average_bit_rate;        // none without a duration above 0
  std::optional<std::uint64_t> estimated_target_size;  // none without a duration above 0
  std::uint64_t written_bytes = 0;                     // saturating
  std::uint64_t target_total_bit_rate = 0;
  std::vector<ipc::MediaStreamInfo> streams;  // by output index
};

CompressOutputSummary summarize_compress_output(double duration_seconds, const CompressedStreamFigures& video,
                                                const std::optional<CompressedStreamFigures>& audio);
// The same with every audio track's figures.
CompressOutputSummary summarize_compress_output(double duration_seconds, const CompressedStreamFigures& video,
                                                const std::vector<CompressedStreamFigures>& audio);

// Runs on the calling thread; progress comes from the video frames, "complete" (100, the
// path) last. The output goes to a free name beside the wanted one; a failed job leaves
// what it wrote and removes the file while it is still empty. Cancellation ends it with
// "Task cancelled". Other failures: "IO Input Error: …", "IO Output Error: …",
// "No Video Stream", "Head Write Error: …", "Trailer Error: …" and the texts of the
// video and audio sides.
job::JobResult<ipc::MediaDetails> compress_video(const VideoCompressionRequest& args, const job::JobEvents& events);

}  // namespace nolu::transcode
