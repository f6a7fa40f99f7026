// What a video stream's bit rate field says, read the same way by the media details, the
// conversion (its sizing, a watermark's encoder) and the compression.
#pragma once

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <cstdint>

namespace nolu::media {

// An MPEG-1 video header that writes all ones in its rate field (0x3FFFF × 400 bit/s,
// 104,857,200) marks a variable rate, not a rate: that one value reads as 0 (unknown),
// as does any rate not above 0. Every other rate is the stream's own.
std::int64_t known_video_bit_rate(AVCodecID codec, std::int64_t bit_rate);

}  // namespace nolu::media
