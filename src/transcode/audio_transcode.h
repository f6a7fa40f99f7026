// The audio transcode loop the audio jobs share: one re-encoded track per requested
// track, every input packet dispatched to the tracks of its stream, every track drained
// at the end of input, then the trailer.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <optional>
#include <vector>

#include "base/failure_texts.h"
#include "base/result.h"
#include "ipc/media_records.h"
#include "media/encode/audio_encoder.h"
#include "transcode/audio_levels.h"
#include "job/job_events.h"
#include "transcode/packet_progress.h"

namespace nolu::transcode {

// The audio-only jobs' answer to an input whose audio streams give no packet at all.
inline constexpr const char* kNoAudioPacketsText = failure_text::kNoAudioPackets;

struct AudioTranscodeResult {
  std::vector<ipc::MediaStreamInfo> streams;  // by output index (stable)
  std::uint64_t packet_count = 0;             // input packets that fed at least one track
  std::uint64_t bytes_written = 0;            // encoded packet bytes, saturating
};

// `input` is opened with its stream information read; `output` is opened with no
// streams and no header. Sends "progress" every 50th counted packet (never above 99),
// checks for cancellation before each packet read and then fails with "Task cancelled".
// On failure nothing is finished or deleted: the output keeps what was written.
// Fails with `kNoAudioPacketsText` when the input gives not one packet to any track (a
// download cut off before its first sound): an output without sound is no conversion.
job::JobResult<AudioTranscodeResult> transcode_audio(const job::JobEvents& events, AVFormatContext* input,
                                                     AVFormatContext* output,
                                                     const std::vector<media::ResolvedAudioTrack>& tracks,
                                                     const DurationSource& duration, std::int64_t start_offset_us,
                                                     const std::optional<AudioLevelAdjustments>& adjustments);

// "Unknown", "Video", "Audio", "Data", "Subtitle", "Attachment".
const char* media_type_debug_name(AVMediaType type);

}  // namespace nolu::transcode
