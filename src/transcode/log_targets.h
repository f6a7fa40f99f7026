#pragma once

// The log targets of this folder's code, in one place so that a file logging under a
// target includes this header and not the header of the code that owns the target.

namespace nolu::transcode {

inline constexpr const char* kCompressVideoLogTarget = "nolu_lib::services::compress::video";
inline constexpr const char* kAudioTranscodeLogTarget = "nolu_lib::media_common::audio_transcode";
inline constexpr const char* kConvertVideoLogTarget = "nolu_lib::services::convert::video";

}  // namespace nolu::transcode
