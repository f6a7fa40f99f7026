// The subtitle stage of a video conversion. Each subtitle stream of the input is, by what
// the output's container holds:
//   copied as it is — Matroska takes text and bitmap subtitles alike, and any container
//     takes the text codec it already uses (mov_text into MP4);
//   decoded and encoded again as the container's own text subtitles (mov_text in MP4, MOV
//     and 3GP, WebVTT in WebM, ASS in Matroska for a text codec it cannot copy), its times
//     shifted by the start offset the picture loses;
//   left out, with one Warn line, where the container holds no subtitles (AVI, MPEG, TS,
//     FLV, ASF, Ogg) or only text and the stream is a bitmap.
// Every packet is rescaled from the input stream's clock to the output stream's, so the
// stage answers for its own timestamps on both sides.
//
// Owned by its job; used on the job's thread only (the packets come from the reader in
// read order, and are written with the muxer's interleaving).
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ipc/media_records.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::media {
class OutputSink;
}

namespace nolu::transcode {

struct SubtitleStream {
  std::size_t input_index = 0;
  std::size_t output_index = 0;
  AVRational input_time_base{0, 1};
  std::int64_t start_pts = 0;  // the start offset in the input stream's time base
  // Both set when the stream is encoded again; both empty when it is copied.
  media::CodecContextPtr decoder;
  media::CodecContextPtr encoder;
  std::uint64_t bytes_written = 0;  // saturating
};

class VideoSubtitles {
 public:
  VideoSubtitles() = default;

  // Adds one output stream for every subtitle stream of `input` the container of `output`
  // can hold, in input order: called after the picture and sound streams are added, so
  // the subtitles follow them. `format` is the request's container name, as the Warn
  // line for a stream left out says it. Fails only when a stream cannot be added.
  static Result<VideoSubtitles> set_up(const AVFormatContext* input, AVFormatContext* output, std::string_view format,
                                       std::int64_t start_offset_us);

  bool carries(std::size_t input_index) const;

  // One packet of a carried stream, in the input stream's clock; written (copied or
  // encoded again) in the output's. `output_time_bases` are the streams' clocks once the
  // header is written.
  Status write(AVPacket* packet, media::OutputSink& output, const std::vector<AVRational>& output_time_bases);

  // The end of the input: decoders that hold subtitles back give them now. Called after
  // the picture and the sound are flushed.
  Status flush(media::OutputSink& output, const std::vector<AVRational>& output_time_bases);

  const std::vector<SubtitleStream>& streams() const { return streams_; }
  std::vector<ipc::MediaStreamInfo> stream_infos(const AVFormatContext* output) const;
  std::uint64_t bytes_written() const;

 private:
  Status encode(SubtitleStream& stream, AVSubtitle& subtitle, media::OutputSink& output, AVRational output_time_base);
  Status decode(SubtitleStream& stream, AVPacket* packet, media::OutputSink& output, AVRational output_time_base);

  std::vector<SubtitleStream> streams_;
  std::int64_t start_offset_us_ = 0;
};

}  // namespace nolu::transcode
