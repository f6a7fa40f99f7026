// One re-encoded audio track, driven packet by packet through the stages of
// audio_track_context.h, and drained at the end of input.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstdint>
#include <functional>

#include "base/result.h"
#include "ipc/media_records.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "transcode/audio_track_context.h"

namespace nolu::transcode {

// Decode → resample → optional filter → FIFO → encode → write, for one packet of the
// track's source stream (the caller keeps the packet). Decoding errors of single
// packets are passed over; every other failure is returned as its stage's text.
Status process_audio_track_packet(AudioTrackContext& ctx, const AVPacket* packet);

// The two halves of process_audio_track_packet, for a loop that decodes on another
// thread: decode → resample (frames with samples go to `resampled`, the first one also
// placed as the rules say), then, per resampled frame, optional filter → FIFO →
// encode → write (or, with the context's encoder_input, FIFO → that input). A failure of
// `resampled` ends the decoding with it.
Status decode_audio_track_packet(media::AudioTrackProcessor& track, const AVPacket* packet,
                                 const std::function<Status(media::FramePtr)>& resampled,
                                 const AudioStageRules& rules = kDefaultAudioStageRules);
Status encode_resampled_frame(AudioTrackContext& ctx, AVFrame* frame);

// End of input, in this order: the decoder's last frames, then the resampler's buffered
// samples (both through the same filter, level and FIFO path as the rest), the filter
// graph's remainder, the FIFO's tail (as the context's rules say), and the encoder's
// remaining packets. A track whose every packet was damaged fails (the decoder's text).
// The stages' failure texts are the rules' ones where the context's rules give texts.
Status finish_audio_track(AudioTrackContext& ctx);

// Moves next_pts up to where the first frame starts (its pts after the start offset,
// from the decoder's to the encoder's time base, truncated), never down. Done once per
// track; later calls change nothing.
void align_first_frame(media::AudioTrackProcessor& track, std::int64_t first_pts);

// FirstFramePlacement::SinceStart for the first decoded frame (its best-effort time stamp,
// else its pts, in the decoder's packet time base): next_pts moves up to its distance
// from the start offset, rounded to the nearest sample. Once per track.
void place_since_start(media::AudioTrackProcessor& track, const AVFrame* decoded);

// The track's output stream for a job's result: index, codec_type "audio", the
// encoder's name ("unknown" without one), its time base, sample rate and channels
// (absent when 0) and the bit rate given to it.
ipc::MediaStreamInfo audio_track_stream_info(const media::AudioTrackProcessor& track);

}  // namespace nolu::transcode
