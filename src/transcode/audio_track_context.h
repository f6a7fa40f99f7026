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
//   audio_mux_stage       packets → the output file, time stamps rescaled and repaired
// audio_track.h drives them per packet and at the end of input. The context is borrowed
// for one call; the stages of one track run on one thread at a time (the audio jobs run
// everything up to the FIFO on their decoding thread, see audio_decode_ahead.h).
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <functional>
#include <string_view>

#include "base/result.h"
#include "media/audio_encoder.h"
#include "media/ffmpeg_handles.h"
#include "transcode/audio_levels.h"

namespace nolu::transcode {

struct DeferredAudioPackets;

struct AudioTrackContext {
  media::AudioTrackProcessor& track;
  AVFormatContext* output;
  AVRational output_time_base;               // the output stream's, as read after the header
  const AudioLevelAdjustments* adjustments;  // null: none
  // Set when the track runs on a thread that may not write the output: finished packets
  // are kept there, for the job's thread to write (write_deferred_audio_packets).
  DeferredAudioPackets* deferred = nullptr;
  // Set when the encoder's frames are cut on a thread of their own (the audio jobs'
  // decoding thread): each stamped frame goes here instead of to the encoder, and the
  // job's thread encodes it in turn.
  const std::function<Status(const AVFrame*)>* encoder_input = nullptr;
};

inline constexpr const char* kAudioTranscodeLogTarget = "nolu_lib::media_common::audio_transcode";

// A frame in the track's targets (format, layout, rate) with buffers from `pool` for
// `samples` per channel (none for 0). Fails with `failure_prefix` and FFmpeg's description.
Result<media::FramePtr> allocate_track_frame(const media::AudioTrackProcessor& track, media::AudioFramePool& pool,
                                             int samples, std::string_view failure_prefix);

}  // namespace nolu::transcode
