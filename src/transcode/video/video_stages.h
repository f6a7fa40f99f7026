// The stages of the video conversion and what both video jobs share: the input's timing,
// the stream map, the header, the packet loop, the end-of-input flush, the result and
// the summary line. Job thread only.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipc/media_records.h"
#include "media/encode/audio_encoder.h"
#include "media/encode/output_sink.h"
#include "transcode/video/video_copy_stage.h"
#include "transcode/video/video_stream.h"
#include "transcode/video/video_subtitle_stage.h"

namespace nolu::transcode {

struct InputTiming {
  bool has_video = false;
  std::size_t video_stream_index = 0;
  std::vector<std::size_t> audio_stream_indices;
  double duration_seconds = 0;  // 0 when the container has none
  // The earliest stream start, each stream's start_time rescaled from its own time base,
  // so that audio and video subtract the same instant.
  std::int64_t start_offset_us = 0;
};

InputTiming probe_input_timing(AVFormatContext* input);

// Positions in the job's audio processors that an input stream feeds, in track order.
using AudioSources = std::map<std::size_t, std::vector<std::size_t>>;

// Where the packets of one input stream go.
struct StreamRoute {
  enum class Kind { Dropped, AudioTracks, Video, VideoCopy, Subtitle };
  Kind kind = Kind::Dropped;
  std::size_t output_index = 0;  // the picture's or the subtitle's output stream
};

struct StreamMap {
  std::vector<StreamRoute> routes;  // by input stream index
  std::optional<VideoStreamProcessor> video;
  std::size_t video_input_index = 0;
  // A picture copied as it is (VideoCopy): its start in its own time base, taken off as
  // the encoded picture's is, and the bytes written.
  std::int64_t copy_start_pts = 0;
  std::uint64_t copied_video_bytes = 0;
  double copy_duration_seconds = 0;  // for its progress; 0: unknown
  VideoSubtitles subtitles;          // set up after the picture and the sound (add_subtitle_routes)
};

Result<StreamMap> map_input_streams(AVFormatContext* input, const InputTiming& timing, const AudioSources& sources,
                                    AVFormatContext* output, const ConvertVideoSettings& settings,
                                    const job::JobEvents& events);

// The subtitle stage's streams routed to it; the streams follow every stream added so far.
Status add_subtitle_routes(AVFormatContext* input, AVFormatContext* output, const InputTiming& timing,
                           std::string_view format, StreamMap& map);

// Starts the sink's file; on failure logs every output stream at Error and returns "{label}: {e}".
Status write_output_header(media::OutputSink& sink, const std::string& tag, const std::string& label);
// What a player shows of a track, from its source stream: its language, its title and
// whether it plays first. Both video jobs give it to every stream they keep.
void keep_track_identity(const AVStream* source, AVStream* output);
std::vector<AVRational> record_output_time_bases(const AVFormatContext* output);

// Reads the whole input, checking cancellation before each packet (then cancelled).
job::JobStatus run_packet_stage(const job::JobEvents& events, AVFormatContext* input, media::OutputSink& output,
                                StreamMap& map, const std::vector<AVRational>& output_time_bases,
                                const AudioSources& sources, std::vector<media::AudioTrackProcessor>& audio);
job::JobStatus run_video_flush_stage(media::OutputSink& output, StreamMap& map,
                                     const std::vector<AVRational>& output_time_bases,
                                     std::vector<media::AudioTrackProcessor>& audio);

// The job's result for the closed output at `path`. A `duration` not above 0 (the input
// named none) is replaced by the written file's own duration when it has one.
ipc::MediaDetails build_output_media(const std::string& path, const std::string& format_names, double duration,
                                     std::uint64_t size, std::vector<ipc::MediaStreamInfo> streams);
void log_pipeline_summary(const std::string& tag, const std::string& path, double duration, std::uint64_t bytes,
                          std::optional<std::uint64_t> avg_bitrate, std::optional<std::uint64_t> target_bitrate,
                          std::optional<std::uint64_t> estimated_size);

}  // namespace nolu::transcode
