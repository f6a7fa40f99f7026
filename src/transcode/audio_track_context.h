// What every stage of one audio track's pipeline works on: the track's processor (the
// decoder, resampler, optional filter graph, optional FIFO and encoder that the media
// layer set up) and where its packets go.
//
// The stages, in the order samples pass them, one file each:
//   audio_decode_stage    packets of the source stream → decoded frames
//   audio_resample_stage  decoded frames → frames in the encoder's format, layout and rate
//   audio_filter_stage    the track's filter chain, when it has one
//   audio_fifo_stage      level adjustments, re-chunking to the encoder's frame size, time stamps
//   audio_encode_stage    frames → packets
//   audio_mux_stage       packets → the output's sink (media/encode/output_sink.h), which rescales
//                         and repairs their time stamps
// audio_track.h drives them per packet and at the end of input, for the audio jobs and
// both video jobs alike; where a job's steps differ, its AudioStageRules say how. The
// context is borrowed for one call; the stages of one track run on one thread at a time
// (the audio jobs run everything up to the FIFO on their decoding thread, see
// audio_decode_ahead.h; the compression runs a track on its audio lane, then finishes
// it on the job's thread).
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <functional>
#include <string_view>

#include "base/result.h"
#include "media/encode/audio_encoder.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "transcode/audio_levels.h"

namespace nolu::media {
class OutputSink;
}

namespace nolu::transcode {

// When the resampler is built anew: when it refuses a frame (the decoded format changed
// under it), or before every frame whose format, layout or rate differs from the one it
// was built for.
enum class ResamplerRebuild { WhenRefused, OnInputChange };
// Where the first samples go: their time stamp after the start offset, truncated (a frame
// before the offset counts from 0); or their distance from the start offset, rounded to
// the nearest sample, and nowhere later for a frame at or before it (the video
// compression's rule, placed by the first decoded frame, its best-effort time stamp first).
enum class FirstFramePlacement { AfterStartOffset, SinceStart };
// The FIFO's last samples: padded with silence to one encoder frame (unless the encoder
// takes a short last frame), or sent as they are (the encoder pads them if it must).
enum class FifoTail { PaddedToFrame, AsLeft };

// The prefixes of a job's own failure texts, each followed by FFmpeg's description.
struct AudioStageTexts {
  const char* send_packet;     // the decoder refused a packet, or the track was only damage
  const char* rebuild;         // the resampler could not be built anew
  const char* resample;        // a conversion or the end-of-input drain failed
  const char* resample_retry;  // the conversion after the rebuild failed too
  const char* send_frame;      // the encoder refused a frame (or one could not be made)
  const char* send_eof;        // the encoder refused the end of input
};

struct AudioStageRules {
  ResamplerRebuild rebuild = ResamplerRebuild::WhenRefused;
  FirstFramePlacement first_frame = FirstFramePlacement::AfterStartOffset;
  FifoTail tail = FifoTail::PaddedToFrame;
  const AudioStageTexts* texts = nullptr;  // null: the stages' own, with their details
};

// The audio jobs' and the video conversion's rules.
inline constexpr AudioStageRules kDefaultAudioStageRules{};

struct AudioTrackContext {
  media::AudioTrackProcessor& track;
  media::OutputSink* sink;                   // where the encoded packets go; never null
  AVRational output_time_base;               // the output stream's, as read after the header
  const AudioLevelAdjustments* adjustments;  // null: none
  // Set when the track runs on a thread that may not write the output: finished packets
  // are handed over to the sink, for the job's thread to write (write_handed_over).
  bool hand_over = false;
  // Set when the encoder's frames are cut on a thread of their own (the audio jobs'
  // decoding thread): each stamped frame goes here instead of to the encoder, and the
  // job's thread encodes it in turn.
  const std::function<Status(const AVFrame*)>* encoder_input = nullptr;
  const AudioStageRules* rules = &kDefaultAudioStageRules;  // never null
  // Set when the job writes its encoder's packets its own way (the compression repairs
  // their time stamps within a window): called after every frame sent to the encoder and
  // after its end, instead of the mux stage.
  const std::function<Status()>* packet_writer = nullptr;
};

// A frame in the track's targets (format, layout, rate) with buffers from `pool` for
// `samples` per channel (none for 0). Fails with `failure_prefix` and FFmpeg's description.
Result<media::FramePtr> allocate_track_frame(const media::AudioTrackProcessor& track, media::AudioFramePool& pool,
                                             int samples, std::string_view failure_prefix);

}  // namespace nolu::transcode
