// The input's start offset in one stream's clock: both video jobs take it off every stream
// they write (pictures, sound, subtitles), so a file that starts late starts at 0. It sits
// below the stream set-ups and the stages, which all read it.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>

namespace nolu::transcode {

// The offset (microseconds) in a stream's time base; 0 for a time base that is not above 0.
std::int64_t start_offset_in_stream(std::int64_t start_offset_us, AVRational time_base);

}  // namespace nolu::transcode
