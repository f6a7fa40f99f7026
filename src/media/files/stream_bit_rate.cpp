/*
 * Screens a declared video bit rate so that callers get either a usable positive number or 0 for
 * unknown.
 */
#include "media/files/stream_bit_rate.h"

namespace nolu::media {
namespace {

constexpr std::int64_t kMpeg1VariableRateMarker = std::int64_t{0x3FFFF} * 400;

}  // namespace

std::int64_t known_video_bit_rate(AVCodecID codec, std::int64_t bit_rate) {
  if (bit_rate <= 0) return 0;
  if (codec == AV_CODEC_ID_MPEG1VIDEO && bit_rate == kMpeg1VariableRateMarker) return 0;
  return bit_rate;
}

}  // namespace nolu::media
