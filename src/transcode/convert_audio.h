// The audio conversion job: one media file (audio, or a video whose audio is wanted) into
// an audio file of a requested format, by stream copy when nothing would change and by
// the audio transcode loop otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ipc/media_records.h"
#include "ipc/task_records.h"
#include "media/encode/audio_encoder.h"
#include "job/job_events.h"

namespace nolu::transcode {

struct AudioConversionRequest {
  std::string input_path;
  std::string output_path;           // as settled by the caller; made free by the job
  std::string format;                // as settled (lower-case, e.g. "mp3", "m4a"); read as it is
  std::optional<std::string> codec;  // encoder name, used verbatim
  std::optional<std::vector<ipc::AudioTrackConfig>> audio_tracks;
  std::optional<std::string> filter;  // chain for every track without its own
  std::optional<float> bitrate;       // kbit/s
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> bit_depth;
  std::optional<std::uint32_t> quality;
  bool use_hardware_acceleration = false;  // carried along, not read
  bool use_ultra_fast_speed = false;
};

// The request of a ConvertToAudio task, settled once: the queued task and the direct
// command both take theirs from here. Format = the task's lower-cased when not
// blank, else the input's lower-cased extension, else "mp3"; output = the task's, else
// the default beside the input. Fails with "无法获取输入文件的父目录" or "无法获取输入文件名".
Result<AudioConversionRequest> audio_conversion_request(const ipc::AudioConversionArgs& args);

// Narrow-band speech (8000 Hz mono on every track, the AMR row of the sound format table):
// format "amr" (exact) or an encoder whose name contains "amr".
bool is_narrow_band(std::string_view format, std::string_view encoder);

// One track per input audio stream without `audio_tracks`; else one per entry, whose
// unset fields fall back to the j-th (else the first) audio stream and the request.
std::vector<media::ResolvedAudioTrack> build_audio_track_configs(const AudioConversionRequest& request,
                                                                 const std::vector<std::size_t>& audio_streams,
                                                                 const std::string& encoder, bool narrow_band);

// Runs the job on the calling thread: "progress" 0.0 first, "complete" (100, the path)
// last, cancellation between packets ("Task cancelled"). Returns the written file's
// details: read back after a stream copy, built from the transcode otherwise (size =
// encoded bytes, duration = the input's). Encoders are looked up before the output file
// is created; a failed or cancelled job removes its output file again while it is empty.
job::JobResult<ipc::MediaDetails> convert_audio(AudioConversionRequest request, const job::JobEvents& events);

}  // namespace nolu::transcode
