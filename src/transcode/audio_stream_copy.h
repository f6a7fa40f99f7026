// Copying audio streams into the output without re-encoding, when nothing would change.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

#include "base/result.h"
#include "media/encode/audio_encoder.h"
#include "job/job_events.h"
#include "transcode/packet_progress.h"

namespace nolu::transcode {

// A track can be copied from its input stream when its filter is absent, blank or
// "anull", it asks for no bit rate, sample rate, channels, bit depth or quality, and its
// codec is set and names the input's codec (ASCII case ignored).
bool can_copy_audio_track(const media::ResolvedAudioTrack& track, const AVStream* input_stream);

// Every track copyable, each from its own audio stream of the input (in range, named by
// no earlier track). Looks at nothing but the input.
bool can_copy_audio_tracks(const AVFormatContext* input, const std::vector<media::ResolvedAudioTrack>& tracks);

enum class CopyOutcome {
  Copied,              // trailer written, "complete" sent
  NotCopied,           // the output was not touched
  NotCopiedAfterSetup  // streams were added (or the header tried): the output must be reopened
};

// Tries the copy into `output` (opened, no streams). Progress every 50th written packet
// (never above 99), cancellation checked before each packet read. Fails with
// "Task cancelled", "获取输出流失败: ost={i}", "缺少输出流 time_base: ist={i}",
// "写入音频包失败(直拷贝): {e}", "写入文件尾失败(直拷贝): {e}", or `kNoAudioPacketsText`
// when the input gives no packet to copy.
job::JobResult<CopyOutcome> copy_audio_streams(const job::JobEvents& events, AVFormatContext* input,
                                               AVFormatContext* output,
                                               const std::vector<media::ResolvedAudioTrack>& tracks,
                                               const DurationSource& duration, const std::string& output_path);

}  // namespace nolu::transcode
