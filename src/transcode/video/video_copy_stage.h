// Streams a video job copies as they are (a picture kept in its codec, a subtitle stream
// the container takes): adding such a stream to the output and writing its packets moved
// by the job's start offset. Shared by the conversion's stages and its subtitle routes.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "media/encode/output_sink.h"

namespace nolu::transcode {

// A stream copied as it is: its parameters, its side data (FFmpeg 5.1 keeps a display
// matrix beside the parameters, so a plain copy would drop it), its clock and its pixel
// shape (media::stream_pixel_shape, written alike in the parameters and the stream).
Status add_copied_stream(const AVStream* source, AVFormatContext* output);

// Where a copied packet goes: its output stream, the start offset taken off its stamps
// (input time base), and the input's clock.
struct CopiedPacketTarget {
  std::size_t output_index = 0;
  std::int64_t start_pts = 0;
  AVRational input_time_base{0, 1};
};

// The packet's stamps moved by the start offset, then written through the sink (which
// rescales them into the output's clock); `bytes` becomes the sink's count of the stream.
Status write_shifted_packet(AVPacket* packet, media::OutputSink& sink, const CopiedPacketTarget& target,
                            std::uint64_t& bytes);

}  // namespace nolu::transcode
