// FFmpeg's own messages through our log: install_ffmpeg_log() replaces FFmpeg's default
// (which writes to standard error) with a callback that writes one record per line under
// kFfmpegLogTarget, at the level FFmpeg gave (error, warning, info; verbose and debug as
// Debug; trace dropped).
//
// While a QuietFfmpegLog lives on a thread, that thread's FFmpeg messages are written at
// Debug: probing whether a hardware encoder works is expected to fail on most machines
// (no CUDA driver, no VA-API device), and its complaints are not the user's problem.
#pragma once

#include <string>
#include <string_view>

namespace nolu::media {

// Idempotent; safe from any thread.
void install_ffmpeg_log();

class QuietFfmpegLog {
 public:
  QuietFfmpegLog();
  ~QuietFfmpegLog();
  QuietFfmpegLog(const QuietFfmpegLog&) = delete;
  QuietFfmpegLog& operator=(const QuietFfmpegLog&) = delete;
};

// "libavformat 59.27.100 (/usr/lib/x86_64-linux-gnu/libavformat.so.59), libavcodec …": each
// FFmpeg library with the version it reports at run time and the file the dynamic loader
// mapped it from (which may be a bundled copy rather than Debian's).
std::string ffmpeg_libraries_in_use();

}  // namespace nolu::media
