// Opening user media safely.
//
// Every user file is opened with protocol_whitelist=file: FFmpeg then refuses any other
// protocol, also for references inside the file (an HLS playlist or a concat list naming
// http:// or another scheme), so reading a file never makes a network connection.
// Outputs are opened the same way, as local files only.
#pragma once

#include <string>

#include "base/result.h"
#include "media/ffmpeg_handles.h"

namespace nolu::media {

// An FFmpeg error code with the place it came from.
struct OpenError {
  int code = 0;               // the FFmpeg error code; AVERROR(EINVAL) for paths FFmpeg cannot take
  std::string description;    // av_strerror's text for code
};

// The URL FFmpeg gets for a local path: "file:" is put in front when the path could
// otherwise be read as "scheme:…".
std::string local_file_url(const std::string& path);

// avformat_open_input (no forced format) followed by avformat_find_stream_info, both
// with protocol_whitelist=file. A path holding a NUL byte is refused before FFmpeg.
Result<InputFormatPtr, OpenError> open_media_input(const std::string& path);

// Only avformat_open_input (for callers that read stream information themselves).
Result<InputFormatPtr, OpenError> open_media_input_without_probe(const std::string& path);

// Opens output->pb for writing `path` as a local file (avio_open2 with
// protocol_whitelist=file). Does nothing for AVFMT_NOFILE muxers.
Result<void, OpenError> open_output_file(AVFormatContext* output, const std::string& path);

}  // namespace nolu::media
