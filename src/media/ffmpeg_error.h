// FFmpeg error codes as text.
#pragma once

#include <string>

namespace nolu::media {

// av_strerror's description of an FFmpeg error code (for AVERROR(errno) codes this is
// the C library's text for that errno).
std::string av_error_text(int code);

}  // namespace nolu::media
