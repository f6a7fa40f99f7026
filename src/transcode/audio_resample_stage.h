// Converting decoded frames into the encoder's sample format, layout and rate.
//
// Each resampled frame is sized for everything the resampler can give at that moment
// (swr_get_out_samples), so upsampling keeps no growing backlog; at the end of input
// drain_resampler hands out what it still buffers. Together this keeps the whole length
// of the input, also from 8 kHz to 44.1 kHz.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "base/result.h"
#include "media/encode/audio_encoder.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "transcode/audio_track_context.h"

namespace nolu::transcode {

// The decoded frame in the track's targets (possibly 0 samples, which the caller drops).
// When the decoded format, layout or rate changed the resampler is rebuilt from the
// frame once, kept for later frames, and the frame converted again; with
// ResamplerRebuild::OnInputChange it is also rebuilt before a frame whose description
// differs from the one it was built for. Fails with "resample failed: {e}", the
// rebuild's own text, or "resample(retry) failed: {e} (…)"; with the rules' texts, their
// resample, rebuild (with the two sides) and resample_retry prefixes.
Result<media::FramePtr> resample_frame(media::AudioTrackProcessor& track, const AVFrame* decoded,
                                       const AudioStageRules& rules = kDefaultAudioStageRules);

// The samples the resampler still buffers at the end of input; a frame of 0 samples
// when it holds none. Call until it gives 0.
Result<media::FramePtr> drain_resampler(media::AudioTrackProcessor& track,
                                        const AudioStageRules& rules = kDefaultAudioStageRules);

}  // namespace nolu::transcode
