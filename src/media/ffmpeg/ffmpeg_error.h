// FFmpeg error codes as text.
#pragma once

#include <string>

namespace nolu::media {

// av_strerror's description of an FFmpeg error code (for AVERROR(errno) codes this is
// the C library's text for that errno).
std::string av_error_text(int code);

// Whether a decoder's error for one packet (or the picture it gave) means that packet
// was damaged, so that it is passed over as the ffmpeg program passes it over. Decoders
// name damage with many codes, not only AVERROR_INVALIDDATA: a broken H.263 header or
// AAC channel element gives -1 (EPERM), broken zlib data in a PNG AVERROR_EXTERNAL.
// Waiting for input, the end and running out of memory keep their own meaning.
bool is_damaged_packet_error(int ret);

}  // namespace nolu::media
