/*
 * Turns FFmpeg codes into text and separates packet damage from flow-control, end-of-stream and
 * memory results.
 */
#include "media/ffmpeg/ffmpeg_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace nolu::media {

std::string av_error_text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror writes a generic text even for unknown codes, so the number is used only when the
  // buffer stayed empty.
  if (av_strerror(code, buffer, sizeof buffer) < 0 && buffer[0] == '\0') return "Error number " + std::to_string(code);
  return buffer;
}

bool is_damaged_packet_error(int ret) {
  return ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR(EWOULDBLOCK) && ret != AVERROR_EOF &&
         ret != AVERROR(ENOMEM);
}

}  // namespace nolu::media
