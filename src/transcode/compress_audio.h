// The audio compression job: the best audio stream of a file re-encoded with the
// requested settings, optionally louder or quieter and without its silent stretches.
// It never stream-copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/media_records.h"
#include "ipc/task_records.h"
#include "job/job_events.h"

namespace nolu::transcode {

struct AudioCompressionRequest {
  std::string input_path;
  std::string output_path;                 // as the task gives it
  std::optional<std::string> format;       // only decides the output's extension
  ipc::AudioEncodingParams encoding;       // codec absent: chosen from the input's codec
  std::optional<float> silence_threshold;  // dB, -50 when absent
  std::optional<float> volume_gain;        // dB, 0 when absent
  bool remove_silence = false;
};

// The request of a CompressAudio task, settled once: the queued task, the direct command
// and the developer runner all take theirs from here. Never fails today; the Result keeps
// every task's settling alike.
Result<AudioCompressionRequest> audio_compression_request(const ipc::AudioCompressionArgs& args);

// The container of an extension, its other spellings folded ("oga" is "ogg", "aif" and
// "aifc" are "aiff"); lower-cased otherwise.
std::string audio_format_family(std::string_view extension);

// Whether nothing but the encoding was asked for: the source's container family, no
// silence removal and no gain. Only then may the source's bytes stand in for an encode
// that came out no smaller.
bool asks_only_for_encoding(const AudioCompressionRequest& request, const std::string& output_path);

// The path unchanged without a format (or a blank one) or when its extension already is
// the format (trimmed, lower-cased; ASCII case ignored); else with the extension
// replaced by it, or added.
std::string compress_audio_output_path(const std::string& path, const std::optional<std::string>& format);

// Runs the job on the calling thread: "progress" 0.0 once the output is open, "complete"
// (100, the path) at the end, cancellation between packets ("Task cancelled"). Returns
// the written file's details as read back. The result is never larger than the source:
// an encode no smaller gives way to the source's own bytes when only the encoding was
// asked for (a Warn line says so), else a larger one fails the job with "压缩后的文件不小于
// 原文件: {out} ≥ {in} 字节" (a gain or a silence cut may keep a PCM file's size). A job whose encoder got no frame
// fails ("all of the sound is below the silence threshold" when silence removal dropped every frame). The encoder is
// looked up before the output file is created; a failed or cancelled job removes its output file again while it is
// empty.
job::JobResult<ipc::MediaDetails> compress_audio(AudioCompressionRequest request, const job::JobEvents& events);

}  // namespace nolu::transcode
