// A video job's steps, run once for the conversion and once for the compression, each
// filled by its own rules (VideoJobRules): the job's texts, what it sets up and the order
// in which it flushes and finishes stay the job's, the steps and their order are here.
//
// The pipeline of one video job:
//   demux   the input's packets, read on a "nolu-decode" thread a few pictures ahead
//           (video_decode_ahead.h; "nolu-read" when the conversion has no picture to
//           decode, media/decode/packet_read_ahead.h), both over media/decode/read_ahead_loop.h
//   decode  the picture stream's packets, on that same thread, by the decoder the job
//           set up (media::open_video_job_decoder, with the job's texts)
//   filter  on the job's thread: turned upright (video_upright_stage.h), fitted to the encoder
//   /scale  (video_scale_stage.h), stamped or chosen for the output's ticks, and through
//           the conversion's watermark graph (video_frame_stage.h, video_compress_frame_stage.h)
//   encode  on the job's thread (video_encode_stage.h); the sound is decoded, resampled
//           and encoded on a "nolu-audio" thread (audio_lane.h, audio_track.h), its
//           packets handed back to the job's thread
//   mux     the job's thread only writes the output, through its one sink
//           (media/encode/output_sink.h), which rescales, repairs and interleaves the stamps
// Ownership: the job's thread owns the input, the output, the sink and the rules' state;
// each reader or lane thread owns what it decodes until it is joined, and every thread is
// joined before the packet loop returns. At the end of input the rules flush in their
// job's order: the picture's decoder, held frame, filter and encoder, then each sound
// track, then the subtitles (then the conversion's black picture, made for the whole
// length); the trailer is written last.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

#include "ipc/media_records.h"
#include "job/job_error.h"
#include "job/job_events.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::media {
class OutputSink;
}

namespace nolu::transcode {

// One job's side of the steps. Every call runs on the job's thread, in the order
// run_video_job makes them; a failure ends the job with the rules' own text.
class VideoJobRules {
 public:
  virtual ~VideoJobRules() = default;

  // The prefix of the failure to open the output, before FFmpeg's description.
  virtual const char* output_failure() const = 0;
  // What the job decides once the output is open and before any stream is added.
  virtual job::JobStatus plan() = 0;
  // Decoders, encoders and the output's streams, tags and chapters.
  virtual job::JobStatus set_up_streams(AVFormatContext* output) = 0;
  // Starts the sink's file (the header), and keeps the streams' clocks as the muxer
  // settled them.
  virtual job::JobStatus write_header(media::OutputSink& sink) = 0;
  // Before the first packet: the sink's rules for each stream (and what goes first).
  virtual job::JobStatus start_writing(media::OutputSink& sink) = 0;
  // The whole input, cancellation checked on the job's thread.
  virtual job::JobStatus run_packet_loop(media::OutputSink& sink) = 0;
  // The end of input, through every stage in the job's order.
  virtual job::JobStatus flush(media::OutputSink& sink) = 0;
  // Finishes the sink's file (the trailer, then the close), the job's "nothing written"
  // check and its result; the output context is freed here, before or after the check as
  // the job has it. The sink is not used after this.
  virtual job::JobResult<ipc::MediaDetails> finish(media::OutputSink& sink, media::OutputFormatPtr output) = 0;
};

// Opens the output at `output_path`, then plans, sets up the streams, writes the header,
// runs the packet loop, flushes and finishes, as `rules` say.
job::JobResult<ipc::MediaDetails> run_video_job(VideoJobRules& rules, const std::string& output_path);

}  // namespace nolu::transcode
